// The sample rate a file is coded at, read from its header, so that it can be
// decoded in an audio context of that rate (a browser resamples everything
// it decodes to the context's rate). Returns null when the format is not
// recognised.

const MP3_RATES = [[44100, 48000, 32000], [22050, 24000, 16000], [11025, 12000, 8000]];
const AAC_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];

function text(bytes, at, length) {
  let s = '';
  for (let i = 0; i < length && at + i < bytes.length; ++i) s += String.fromCharCode(bytes[at + i]);
  return s;
}

function findText(bytes, needle, from = 0, limit = bytes.length) {
  const end = Math.min(limit, bytes.length) - needle.length;
  outer: for (let i = from; i <= end; ++i) {
    for (let j = 0; j < needle.length; ++j) if (bytes[i + j] !== needle.charCodeAt(j)) continue outer;
    return i;
  }
  return -1;
}

function wavRate(bytes, view) {
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    if (text(bytes, at, 4) === 'fmt ') return view.getUint32(at + 12, true);
    at += 8 + size + (size & 1);
  }
  return null;
}

function mp3Rate(bytes) {
  let at = 0;
  if (text(bytes, 0, 3) === 'ID3') {  // skip the tag: a 28-bit syncsafe size
    at = 10 + ((bytes[6] & 0x7f) << 21 | (bytes[7] & 0x7f) << 14 | (bytes[8] & 0x7f) << 7 | (bytes[9] & 0x7f));
  }
  for (const end = Math.min(bytes.length - 4, at + 65536); at < end; ++at) {
    if (bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) continue;
    const version = (bytes[at + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const layer = (bytes[at + 1] >> 1) & 3;
    const rateIndex = (bytes[at + 2] >> 2) & 3;
    if (version === 1 || layer === 0 || rateIndex === 3) continue;
    return MP3_RATES[version === 3 ? 0 : version === 2 ? 1 : 2][rateIndex];
  }
  return null;
}

export function sniffSampleRate(arrayBuffer) {
  const bytes = new Uint8Array(arrayBuffer);
  const view = new DataView(arrayBuffer);
  if (bytes.length < 16) return null;
  const magic = text(bytes, 0, 4);
  if (magic === 'RIFF' && text(bytes, 8, 4) === 'WAVE') return wavRate(bytes, view);
  if (magic === 'fLaC') {
    // STREAMINFO: the rate is the first 20 bits after the block sizes.
    const at = 8 + 10;
    return (bytes[at] << 12) | (bytes[at + 1] << 4) | (bytes[at + 2] >> 4);
  }
  if (magic === 'OggS') {
    if (findText(bytes, 'OpusHead', 0, 4096) >= 0) return 48000;  // Opus always decodes at 48 kHz
    const vorbis = findText(bytes, '\x01vorbis', 0, 4096);
    if (vorbis >= 0) return view.getUint32(vorbis + 12, true);
    const flac = findText(bytes, '\x7fFLAC', 0, 4096);
    if (flac >= 0) {
      const at = flac + 9 + 4 + 4 + 10;
      return (bytes[at] << 12) | (bytes[at + 1] << 4) | (bytes[at + 2] >> 4);
    }
    return null;
  }
  if (text(bytes, 4, 4) === 'ftyp') {
    // MP4/M4A: the audio sample entry holds the rate as 16.16 fixed point.
    for (const entry of ['mp4a', 'alac', 'Opus', 'fLaC']) {
      const at = findText(bytes, entry, 8);
      if (at >= 4 && at + 32 <= bytes.length) {
        const rate = view.getUint16(at + 28, false);
        if (entry === 'Opus') return 48000;
        if (rate > 0) return rate;
      }
    }
    return null;
  }
  if (bytes[0] === 0xff && (bytes[1] & 0xf6) === 0xf0) {  // ADTS AAC
    return AAC_RATES[(bytes[2] >> 2) & 0x0f] ?? null;
  }
  return mp3Rate(bytes);
}
