// Compiled with FMA and contraction allowed, so that the machine-code check
// has something to find.
float SheenFmaProbe(float a, float b, float c) { return a * b + c; }
