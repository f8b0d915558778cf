// One frame of markup, worked out apart from the page: every shape's outline projected straight
// into one typed array, a shape wholly outside the viewport set aside before any path text is
// written, and the path text of the rest. The overlay only copies the result into its SVG layer.
// The outcome is the same as projecting point by point (`projectShapes`), which the hit test and
// the snapshot still use: that is what the tests hold this to.

import type { Vec3 } from '../math/vec3';
import {
  arrowHead,
  coarseOutlineOf,
  isClosed,
  needsFineOutline,
  outlineOf,
  type Point2,
  type ScreenProjection,
} from './shapes';
import type { MarkupItem } from './store';

/**
 * How far past the viewport edge a shape's points may lie and still be drawn: half the thickest
 * stroke with its selection halo, and an arrow head's half width, with room to spare.
 */
export const OFF_SCREEN_MARGIN_PX = 24;

/** A stroked shape of this frame. */
export interface FrameShape {
  item: MarkupItem;
  /** False for a shape wholly outside the viewport: kept, but not drawn. */
  onScreen: boolean;
  /** The stroke path ('' off screen). */
  d: string;
  /** An arrow's head polygon, or null. */
  head: string | null;
}

/** A text note of this frame at its anchor's screen position. */
export interface FrameNote {
  item: MarkupItem;
  x: number;
  y: number;
}

export interface MarkupFrame {
  shapes: FrameShape[];
  notes: FrameNote[];
}

const packed = new WeakMap<Vec3[], Float64Array>();

/** World points packed as x, y, z triples; outlines are made once per shape, so are these. */
function pack(points: Vec3[]): Float64Array {
  let known = packed.get(points);
  if (!known) {
    known = new Float64Array(points.length * 3);
    for (let i = 0; i < points.length; i++) {
      const p = points[i]!;
      known[i * 3] = p[0];
      known[i * 3 + 1] = p[1];
      known[i * 3 + 2] = p[2];
    }
    packed.set(points, known);
  }
  return known;
}

/** Two decimals are finer than any screen shows and keep the numbers short to write. */
const hundredths = (v: number): number => Math.round(v * 100) / 100;

/**
 * The text is taken in chunks of about this many characters: a string much longer would be a
 * large object, which only a full collection frees, and one a frame piles up quickly.
 */
const TEXT_CHUNK = 16 * 1024;

/** Beyond this a whole number is written by the engine's own formatting. */
const PLAIN_DIGITS_LIMIT = 1e15;

/**
 * Path text written as ASCII bytes and turned into a string a chunk at a time; each shape's text
 * is a slice of one. Adding numbers to a string bit by bit leaves a tree of small strings per shape
 * that lives until the frame is drawn, and collecting those trees cost more than all the rest.
 */
class PathText {
  private bytes = new Uint8Array(1 << 16);
  private n = 0;
  private readonly decoder = new TextDecoder();

  get length(): number {
    return this.n;
  }

  /** Room for `more` bytes. */
  reserve(more: number): void {
    if (this.n + more <= this.bytes.length) return;
    let size = this.bytes.length;
    while (size < this.n + more) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.bytes.subarray(0, this.n));
    this.bytes = next;
  }

  /** A whole number as digits at `n`; returns the end. The caller has reserved 24 bytes. */
  private digits(n: number, v: number): number {
    const b = this.bytes;
    if (v < 0) {
      b[n++] = 45; // '-'
      v = -v;
    }
    // Screen positions nearly always have one to four digits.
    if (v < 10) {
      b[n++] = 48 + v;
    } else if (v < 100) {
      b[n++] = 48 + ((v / 10) | 0);
      b[n++] = 48 + (v % 10);
    } else if (v < 1000) {
      b[n++] = 48 + ((v / 100) | 0);
      b[n++] = 48 + (((v / 10) | 0) % 10);
      b[n++] = 48 + (v % 10);
    } else if (v < 10000) {
      b[n++] = 48 + ((v / 1000) | 0);
      b[n++] = 48 + (((v / 100) | 0) % 10);
      b[n++] = 48 + (((v / 10) | 0) % 10);
      b[n++] = 48 + (v % 10);
    } else if (v < PLAIN_DIGITS_LIMIT) {
      let count = 1;
      for (let t = v; t >= 10; t = Math.floor(t / 10)) count++;
      let at = n + count;
      n = at;
      do {
        b[--at] = 48 + (v % 10);
        v = Math.floor(v / 10);
      } while (v > 0);
    } else {
      const text = String(v);
      for (let i = 0; i < text.length; i++) b[n++] = text.charCodeAt(i);
    }
    return n;
  }

  /**
   * A screen polyline in whole pixels, a point that rounds onto the one before left out (the
   * text `pathData` writes for the same points).
   */
  polyline(xy: Float64Array, count: number, closed: boolean): void {
    // A point takes at most 50 bytes: a letter, a space and two numbers of up to 24 characters.
    this.reserve(count * 56 + 1);
    const b = this.bytes;
    let n = this.n;
    let lx = NaN;
    let ly = NaN;
    let kept = 0;
    for (let i = 0; i < count; i++) {
      // Rounding -0.5 gives -0, which is written as 0 like String(-0).
      const x = Math.round(xy[i * 2]!);
      const y = Math.round(xy[i * 2 + 1]!);
      if (x === lx && y === ly) continue;
      b[n++] = kept === 0 ? 77 : 76; // 'M' or 'L'
      n = this.digits(n, x);
      b[n++] = 32;
      n = this.digits(n, y);
      lx = x;
      ly = y;
      kept++;
    }
    if (closed && kept > 2) b[n++] = 90; // 'Z'
    this.n = n;
  }

  /** Everything written since the last call, as one string; starts over. */
  take(): string {
    const text = this.decoder.decode(this.bytes.subarray(0, this.n));
    this.n = 0;
    return text;
  }
}

const oneShot = new PathText();

/**
 * The SVG path of `count` packed screen points in whole pixels, a point that rounds onto the one
 * before left out (the same text `pathData` writes for a list of points).
 */
export function flatPathData(xy: Float64Array, count: number, closed: boolean): string {
  oneShot.polyline(xy, count, closed);
  return oneShot.take();
}

/** An arrow's head polygon on screen, or null for a segment too short to carry one. */
function headPoints(
  from: Point2,
  to: Point2,
  size: MarkupItem['size'],
): {
  shaftEnd: Point2;
  points: string;
} | null {
  const h = arrowHead(from, to, size);
  if (!h) return null;
  return {
    shaftEnd: h.shaftEnd,
    points:
      `${hundredths(h.tip[0])},${hundredths(h.tip[1])} ` +
      `${hundredths(h.left[0])},${hundredths(h.left[1])} ` +
      `${hundredths(h.right[0])},${hundredths(h.right[1])}`,
  };
}

/** Projects the markup of one frame; reuses its scratch arrays from frame to frame. */
export class MarkupFrameBuilder {
  private xy = new Float64Array(2048);
  private readonly corners = new Float64Array(8);
  private readonly text = new PathText();
  // The last frame's stroked shapes (null: left out) under the projection it was made with. A
  // shape is a new object whenever it changes, so under the same projection a known one is
  // drawn as it was: a still camera while one shape is being drawn works out only that shape.
  private lastKey: string | undefined = undefined;
  private last = new Map<MarkupItem, FrameShape | null>();

  private room(points: number): Float64Array {
    if (this.xy.length < points * 2) {
      let size = this.xy.length;
      while (size < points * 2) size *= 2;
      this.xy = new Float64Array(size);
    }
    return this.xy;
  }

  /** The outline a cloud or an ellipse is drawn from at its size on screen now. */
  private detailed(item: MarkupItem, projection: ScreenProjection): Vec3[] {
    const fine = outlineOf(item);
    if (item.pts.length < 4) return fine;
    const c = this.corners;
    if (!projection.projectFlat(pack(item.pts), 4, c)) return fine;
    let perimeter = 0;
    for (let s = 0; s < 4; s++) {
      const t = (s + 1) % 4;
      perimeter += Math.hypot(c[t * 2]! - c[s * 2]!, c[t * 2 + 1]! - c[s * 2 + 1]!);
    }
    return needsFineOutline(item, perimeter) ? fine : coarseOutlineOf(item);
  }

  build(items: readonly MarkupItem[], projection: ScreenProjection): MarkupFrame {
    const shapes: FrameShape[] = [];
    const notes: FrameNote[] = [];
    const before =
      projection.key !== undefined && projection.key === this.lastKey ? this.last : null;
    const now = new Map<MarkupItem, FrameShape | null>();
    this.lastKey = projection.key;
    this.last = now;
    // The drawn shapes whose text is written but not yet taken: index, start and end.
    const spans: number[] = [];
    const takeText = () => {
      const all = text.take();
      for (let i = 0; i < spans.length; i += 3)
        shapes[spans[i]!]!.d = all.slice(spans[i + 1]!, spans[i + 2]!);
      spans.length = 0;
    };
    const text = this.text;
    // Without a known viewport every shape counts as on screen.
    const known = Number.isFinite(projection.width) && Number.isFinite(projection.height);
    const minX = known ? -OFF_SCREEN_MARGIN_PX : -Infinity;
    const minY = known ? -OFF_SCREEN_MARGIN_PX : -Infinity;
    const maxX = known ? projection.width + OFF_SCREEN_MARGIN_PX : Infinity;
    const maxY = known ? projection.height + OFF_SCREEN_MARGIN_PX : Infinity;
    for (const item of items) {
      if (item.kind === 'text') {
        if (item.pts.length === 0) continue;
        const at = this.room(1);
        if (
          projection.projectFlat(pack(item.pts), 1, at) &&
          at[0]! - at[0]! === 0 &&
          at[1]! - at[1]! === 0
        )
          notes.push({ item, x: at[0]!, y: at[1]! });
        continue;
      }
      const known = before?.get(item);
      if (known !== undefined) {
        now.set(item, known);
        if (known) shapes.push(known);
        continue;
      }
      now.set(item, null);
      const world =
        item.kind === 'cloud' || item.kind === 'ellipse'
          ? this.detailed(item, projection)
          : outlineOf(item);
      const count = world.length;
      if (count === 0) continue;
      const xy = this.room(count);
      if (!projection.projectFlat(pack(world), count, xy)) continue;
      let x0 = Infinity;
      let y0 = Infinity;
      let x1 = -Infinity;
      let y1 = -Infinity;
      let finite = true;
      for (let i = 0; i < count * 2; i += 2) {
        const x = xy[i]!;
        const y = xy[i + 1]!;
        // Not a number or infinite: a point grazing the eye's plane, which no path can hold.
        if (x - x !== 0 || y - y !== 0) {
          finite = false;
          break;
        }
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
      if (!finite) continue;
      if (x1 < minX || x0 > maxX || y1 < minY || y0 > maxY) {
        const hidden: FrameShape = { item, onScreen: false, d: '', head: null };
        now.set(item, hidden);
        shapes.push(hidden);
        continue;
      }
      let head: string | null = null;
      const start = text.length;
      if (item.kind === 'arrow' && count >= 2) {
        const from: Point2 = [xy[0]!, xy[1]!];
        const h = headPoints(from, [xy[2]!, xy[3]!], item.size);
        if (h) {
          head = h.points;
          xy[2] = h.shaftEnd[0];
          xy[3] = h.shaftEnd[1];
        }
        text.polyline(xy, 2, false);
      } else text.polyline(xy, count, isClosed(item.kind));
      spans.push(shapes.length, start, text.length);
      const drawn: FrameShape = { item, onScreen: true, d: '', head };
      now.set(item, drawn);
      shapes.push(drawn);
      if (text.length >= TEXT_CHUNK) takeText();
    }
    takeText();
    return { shapes, notes };
  }
}
