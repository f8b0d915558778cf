// PTS and XYZ text in the page: the first 16 KiB decide the column layout and the colour and
// intensity scales; a counting pass over the file gives the total, and decoding reads the file
// again in windows, every stride-th valid row kept.

import { ChunkBuilder } from './chunk_builder';
import type { DecoderParams } from './las';
import type { PointCloudSource, ReopenOptions, ScanHeader } from './types';

const PROBE_BYTES = 16_384;
const WINDOW_BYTES = 16 * 1024 * 1024;

export interface AsciiLayout {
  columns: number;
  intensity: number; // column index or -1
  colour: number; // first of three or -1
  intensityScale: number;
  colourScale: number;
}

const isComment = (line: string) => line.startsWith('#') || line.startsWith('//');

function fields(line: string): number[] | null {
  const parts = line.trim().split(/\s+/);
  const out: number[] = [];
  for (const p of parts) {
    if (p === '') continue;
    const v = Number(p);
    if (Number.isNaN(v)) return null;
    out.push(v);
  }
  return out;
}

function notPoints(format: 'pts' | 'xyz'): Error {
  return new Error(`${format.toUpperCase()}: file does not look like ASCII point data`);
}

/** The layout the first lines show, or the format's refusal. */
export function detectLayout(probe: string, format: 'pts' | 'xyz'): AsciiLayout {
  const lines = probe.split(/\r?\n/);
  // The probe's last line may be cut.
  if (probe.length >= PROBE_BYTES) lines.pop();
  let rows: number[][] = [];
  let first = true;
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '' || isComment(line)) continue;
    const f = fields(line);
    if (first) {
      first = false;
      if (f && f.length === 1 && Number.isInteger(f[0])) continue; // a point count
    }
    if (f && f.length >= 3) rows.push(f);
  }
  if (rows.length === 0) throw notPoints(format);
  const columns = rows[0]!.length;
  rows = rows.filter((r) => r.length >= columns);
  let intensity = -1;
  let colour = -1;
  switch (columns) {
    case 3:
      break;
    case 4:
      intensity = 3;
      break;
    case 6:
      colour = 3;
      break;
    case 7:
      intensity = 3;
      colour = 4;
      break;
    case 9:
      colour = 3;
      break;
    case 10:
      intensity = 3;
      colour = 4;
      break;
    default:
      if (format === 'pts') throw notPoints(format);
  }
  if (!rows[0]!.slice(0, 3).every(Number.isFinite)) throw notPoints(format);
  let maxI = 0;
  let maxC = 0;
  for (const r of rows) {
    if (intensity >= 0) maxI = Math.max(maxI, Math.abs(r[intensity]!));
    if (colour >= 0) maxC = Math.max(maxC, r[colour]!, r[colour + 1]!, r[colour + 2]!);
  }
  return {
    columns,
    intensity,
    colour,
    intensityScale: maxI > 255 ? 65535 / maxI : maxI > 1 ? 65535 / 255 : 65535,
    colourScale: maxC > 1 ? 1 / 255 : 1,
  };
}

/** Calls `row` for every line of the file, in windows; stops when it returns false. */
async function eachLine(
  p: DecoderParams,
  from: number,
  line: (text: string) => boolean,
): Promise<void> {
  const decoder = new TextDecoder();
  let carry = '';
  for (let at = from; at < p.blob.size; at += WINDOW_BYTES) {
    const text =
      carry +
      decoder.decode(await p.blob.slice(at, at + WINDOW_BYTES).arrayBuffer(), { stream: true });
    const lines = text.split('\n');
    carry = lines.pop() ?? '';
    for (const l of lines) if (!line(l)) return;
  }
  if (carry !== '') line(carry);
}

export function asciiSource(p: DecoderParams & { format: 'pts' | 'xyz' }): PointCloudSource {
  let stride = Math.max(1, p.stride);
  let origin = p.originOffset;
  let layout: AsciiLayout | null = null;
  let total = 0;
  // The rows still to decode, produced lazily by one pass over the file.
  let queue: number[][] = [];
  let queueAt = 0;
  let done = false;
  let cursor = 0; // byte where the next window starts
  let carry = '';
  let skip = 0;
  let firstData = true;

  const valid = (line: string, l: AsciiLayout): number[] | null => {
    const t = line.trim();
    if (t === '' || isComment(t)) return null;
    const f = fields(t);
    if (!f || f.length < Math.min(l.columns, 3)) return null;
    if (l.intensity >= 0 && f.length <= l.intensity) return null;
    if (l.colour >= 0 && f.length < l.colour + 3) return null;
    return f;
  };

  const start = async (): Promise<ScanHeader> => {
    const probe = new TextDecoder().decode(await p.blob.slice(0, PROBE_BYTES).arrayBuffer());
    const l = detectLayout(probe, p.format);
    layout = l;
    total = 0;
    let first = true;
    await eachLine(p, 0, (line) => {
      const t = line.trim();
      if (t === '' || isComment(t)) return true;
      const f = valid(line, l);
      if (first) {
        first = false;
        if (f && f.length === 1) return true;
      }
      if (f && f.length >= 3) total++;
      return true;
    });
    queue = [];
    queueAt = 0;
    done = false;
    cursor = 0;
    carry = '';
    skip = 0;
    firstData = true;
    return {
      totalPoints: total,
      bbox: { min: [0, 0, 0], max: [0, 0, 0] },
      hasColor: l.colour >= 0,
      hasClassification: false,
      hasIntensity: l.intensity >= 0,
      label: p.label,
    };
  };

  const fill = async (l: AsciiLayout) => {
    const decoder = new TextDecoder();
    while (queueAt >= queue.length && !done) {
      queue = [];
      queueAt = 0;
      if (cursor >= p.blob.size) {
        done = true;
        if (carry !== '') pushLine(carry, l);
        carry = '';
        break;
      }
      const text =
        carry + decoder.decode(await p.blob.slice(cursor, cursor + WINDOW_BYTES).arrayBuffer());
      cursor += WINDOW_BYTES;
      const lines = text.split('\n');
      carry = lines.pop() ?? '';
      for (const line of lines) pushLine(line, l);
    }
  };

  const pushLine = (line: string, l: AsciiLayout) => {
    const f = valid(line, l);
    const t = line.trim();
    if (firstData && t !== '' && !isComment(t)) {
      firstData = false;
      if (f && f.length === 1) return;
    }
    if (!f || f.length < 3) return;
    if (skip > 0) {
      skip--;
      return;
    }
    skip = stride - 1;
    queue.push(f);
  };

  return {
    open: start,
    reopen: async (o: ReopenOptions) => {
      stride = Math.max(1, o.stride);
      origin = o.originOffset;
      return start();
    },
    async next(maxPoints) {
      const l = layout;
      if (!l) return null;
      const out = new ChunkBuilder(
        Math.min(Math.max(1, maxPoints), Math.ceil(total / stride)),
        origin,
        {
          color: l.colour >= 0,
          intensity: l.intensity >= 0,
        },
      );
      while (!out.full) {
        await fill(l);
        const f = queueAt < queue.length ? queue[queueAt++] : undefined;
        if (!f) break;
        const i = out.push(f[0]!, f[1]!, f[2]!);
        if (out.intensities)
          out.intensities[i] = Math.min(
            65535,
            Math.round(Math.abs(f[l.intensity]!) * l.intensityScale),
          );
        if (out.colors)
          for (let k = 0; k < 3; k++)
            out.colors[3 * i + k] = Math.min(1, Math.max(0, f[l.colour + k]! * l.colourScale));
      }
      return out.finish();
    },
    async close() {
      layout = null;
      queue = [];
    },
  };
}
