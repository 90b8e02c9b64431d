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
    this.hasData = false;
    this.bypassed = false;
    // Drawn at the canvas's size on the screen, so labels keep their size
    // on a phone instead of shrinking with a scaled-down picture.
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.draw()).observe(canvas);
  }

  reset(sampleRate) {
    this.sampleRate = sampleRate;
    this.power.forEach((p) => p.fill(0));
    this.partFrequency = null;
    this.hasData = false;
    this.bypassed = false;
    this.draw();
  }

  // snapshot: 2048 floats, input spectrum then output spectrum. In bypass
  // both are the original's, and only it is drawn.
  add(snapshot, bypassed = false) {
    for (let row = 0; row < 2; ++row) {
      const p = this.power[row];
      for (let k = 0; k < BINS; ++k)
        p[k] = SMOOTHING * p[k] + (1 - SMOOTHING) * binPower(snapshot, row * 1024, k);
    }
    this.hasData = true;
    this.bypassed = bypassed;
    this.partFrequency = bypassed ? null : this.findParting();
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
    const ratio = (typeof devicePixelRatio === 'number' && devicePixelRatio) || 1;
    const cssWidth = canvas.clientWidth || canvas.width;
    const cssHeight = Math.round(Math.min(360, Math.max(200, cssWidth * 0.45)));
    if (canvas.width !== Math.round(cssWidth * ratio) || canvas.height !== Math.round(cssHeight * ratio)) {
      canvas.width = Math.round(cssWidth * ratio);
      canvas.height = Math.round(cssHeight * ratio);
    }
    canvas.style.height = `${cssHeight}px`;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const width = cssWidth;
    const height = cssHeight;
    const narrow = width < 500;
    const left = narrow ? 36 : 44;
    const right = width - (narrow ? 10 : 14);
    const top = 10;
    const bottom = height - 30;
    g.fillStyle = '#0b0e11';
    g.fillRect(0, 0, width, height);
    const x = (k) => left + (right - left) * k / (BINS - 1);
    const y = (db) => top + (bottom - top) * (TOP_DB - Math.max(FLOOR_DB, Math.min(TOP_DB, db))) / (TOP_DB - FLOOR_DB);
    g.strokeStyle = '#222b33';
    g.fillStyle = '#9aa7b4';
    g.font = '12px system-ui, sans-serif';
    g.lineWidth = 1;
    g.textBaseline = 'middle';
    g.textAlign = 'right';
    for (let db = TOP_DB; db >= FLOOR_DB; db -= narrow ? 40 : 20) {
      g.beginPath(); g.moveTo(left, y(db)); g.lineTo(right, y(db)); g.stroke();
      g.fillText(`${db}`, left - 5, y(db));
    }
    // Frequency ticks in kHz, spaced to fit; the unit after the last label.
    const nyquist = this.sampleRate / 2;
    const kHzSpan = nyquist / 1000;
    const fits = Math.max(2, Math.floor((right - left) / (narrow ? 34 : 56)));
    const step = [1, 2, 4, 5, 10, 20, 50].find((s) => kHzSpan / s <= fits) || 100;
    const labels = [];
    g.textBaseline = 'alphabetic';
    g.textAlign = 'center';
    const labelY = height - 10;
    for (let f = 0; f <= kHzSpan + 1e-9; f += step) {
      const px = x(f / kHzSpan * (BINS - 1));
      g.beginPath(); g.moveTo(px, top); g.lineTo(px, bottom); g.stroke();
      const text = `${f}`;
      if (px + g.measureText(text).width / 2 > right - g.measureText(' kHz').width) continue;
      g.fillText(text, px, labelY);
      labels.push(text);
    }
    g.textAlign = 'right';
    g.fillText('kHz', right, labelY);
    g.textAlign = 'left';
    g.fillText('dB', 4, labelY);
    labels.push('kHz');
    canvas.dataset.frequencyLabels = labels.join(' ');
    if (this.partFrequency !== null) {
      const px = x(this.partFrequency / nyquist * (BINS - 1));
      g.strokeStyle = '#8a6d2f';
      g.setLineDash([6, 4]);
      g.beginPath(); g.moveTo(px, top); g.lineTo(px, bottom); g.stroke();
      g.setLineDash([]);
    }
    if (!this.hasData) {
      // Nothing measured yet: no curve, rather than one lying on the floor.
      g.fillStyle = '#7d8995';
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      const middle = (top + bottom) / 2;
      if (narrow) {
        g.fillText('The spectrum appears here', (left + right) / 2, middle - 9);
        g.fillText('while the music plays.', (left + right) / 2, middle + 9);
      } else {
        g.fillText('The spectrum appears here while the music plays.', (left + right) / 2, middle);
      }
      canvas.dataset.curves = 'none';
      return;
    }
    const rows = this.bypassed ? [0] : [0, 1];
    const colours = ['#5aa9e6', '#f2b84b'];
    for (const row of rows) {
      g.strokeStyle = colours[row];
      g.lineWidth = 2;
      g.beginPath();
      for (let k = 1; k < BINS; ++k) {
        const db = 10 * Math.log10(this.power[row][k] / FULL_SCALE_POWER + 1e-30);
        if (k === 1) g.moveTo(x(k), y(db)); else g.lineTo(x(k), y(db));
      }
      g.stroke();
    }
    canvas.dataset.curves = this.bypassed ? 'input' : 'input output';
  }
}
