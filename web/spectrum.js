// Draws the effect's spectrum snapshot: the left input and the left output of
// the latest frame, smoothed over time, on a linear frequency axis. Above the
// band limit the detector found, the output carries a synthesised band that
// the input lacks: that is where the two curves part.

const BINS = 512;
const FLOOR_DB = -140;
const TOP_DB = 0;
// A full-scale sine's peak in the snapshot: half the sum of the analysis
// window (square-root Hann over 1024 samples, about 2048 / pi). Curves are
// drawn in dB relative to it.
const FULL_SCALE_POWER = (1024 / Math.PI) ** 2;
const SMOOTHING = 0.75;  // share of the previous picture kept per snapshot

// Power of bin k (1..511) of a packed spectrum; DC in 0, Nyquist in 1.
function binPower(packed, offset, k) {
  if (k === 0) return packed[offset] * packed[offset];
  const re = packed[offset + 2 * k];
  const im = packed[offset + 2 * k + 1];
  return re * re + im * im;
}

export class SpectrumView {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.power = [new Float64Array(BINS), new Float64Array(BINS)];
    this.sampleRate = 48000;
    this.partFrequency = null;
  }

  reset(sampleRate) {
    this.sampleRate = sampleRate;
    this.power.forEach((p) => p.fill(0));
    this.partFrequency = null;
    this.draw();
  }

  // snapshot: 2048 floats, input spectrum then output spectrum.
  add(snapshot) {
    for (let row = 0; row < 2; ++row) {
      const p = this.power[row];
      for (let k = 0; k < BINS; ++k)
        p[k] = SMOOTHING * p[k] + (1 - SMOOTHING) * binPower(snapshot, row * 1024, k);
    }
    this.partFrequency = this.findParting();
    this.draw();
  }

  // Where the curves part: the lowest bin from which the output stays at
  // least 10 dB above the input (averaged over 9 bins) for 32 bins on end;
  // null when they do not.
  findParting() {
    const [input, output] = this.power;
    const ratioDb = new Float64Array(BINS);
    for (let k = 0; k < BINS; ++k) ratioDb[k] = 10 * Math.log10((output[k] + 1e-30) / (input[k] + 1e-30));
    let run = 0;
    for (let k = BINS - 5; k >= 4; --k) {
      let sum = 0;
      for (let j = k - 4; j <= k + 4; ++j) sum += ratioDb[j];
      run = sum / 9 > 10 && output[k] > 1e-12 ? run + 1 : 0;
      if (run >= 32) {
        // Extend down to the start of this run.
        let start = k;
        while (start > 4) {
          let below = 0;
          for (let j = start - 5; j <= start + 3; ++j) below += ratioDb[j];
          if (below / 9 <= 10) break;
          --start;
        }
        return start * this.sampleRate / 1024;
      }
    }
    return null;
  }

  draw() {
    const { canvas, context: g } = this;
    const width = canvas.width;
    const height = canvas.height;
    const left = 48;
    const bottom = height - 28;
    g.fillStyle = '#0b0e11';
    g.fillRect(0, 0, width, height);
    const x = (k) => left + (width - left - 8) * k / (BINS - 1);
    const y = (db) => 8 + (bottom - 8) * (TOP_DB - Math.max(FLOOR_DB, Math.min(TOP_DB, db))) / (TOP_DB - FLOOR_DB);
    // Grid: every 20 dB, every 2 kHz.
    g.strokeStyle = '#222b33';
    g.fillStyle = '#7d8995';
    g.font = '13px system-ui, sans-serif';
    g.lineWidth = 1;
    g.fillText('dB', 6, bottom + 20);
    for (let db = TOP_DB; db >= FLOOR_DB; db -= 20) {
      g.beginPath(); g.moveTo(left, y(db)); g.lineTo(width - 8, y(db)); g.stroke();
      g.fillText(`${db}`, 6, y(db) + 4);
    }
    const nyquist = this.sampleRate / 2;
    const step = nyquist > 30000 ? 5000 : 2000;
    for (let f = 0; f <= nyquist; f += step) {
      const px = x(f / nyquist * (BINS - 1));
      g.beginPath(); g.moveTo(px, 8); g.lineTo(px, bottom); g.stroke();
      g.fillText(`${f / 1000}k`, px - 8, height - 8);
    }
    if (this.partFrequency !== null) {
      const px = x(this.partFrequency / nyquist * (BINS - 1));
      g.strokeStyle = '#8a6d2f';
      g.setLineDash([6, 4]);
      g.beginPath(); g.moveTo(px, 8); g.lineTo(px, bottom); g.stroke();
      g.setLineDash([]);
    }
    const colours = ['#5aa9e6', '#f2b84b'];
    for (let row = 0; row < 2; ++row) {
      g.strokeStyle = colours[row];
      g.lineWidth = 2;
      g.beginPath();
      for (let k = 1; k < BINS; ++k) {
        const db = 10 * Math.log10(this.power[row][k] / FULL_SCALE_POWER + 1e-30);
        if (k === 1) g.moveTo(x(k), y(db)); else g.lineTo(x(k), y(db));
      }
      g.stroke();
    }
  }
}
