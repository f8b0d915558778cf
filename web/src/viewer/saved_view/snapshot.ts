// The web viewer's snapshot of a saved view: the canvas's PNG scaled to at most 1,200 px wide
// (never enlarged) on white, as JPEG, with the measurement labels painted in, since they live in
// the page above the canvas and a screenshot of the canvas alone would lose them.

import { imageDataUrl } from '../../data/bcf';
import type { OverlayLabel, OverlayMark, OverlayModel } from '../measure/overlay_model';
import { MARKUP_BAKE_FAILED, paintMarkup } from '../markup/bake';
import type { ProjectedShape } from '../markup/shapes';

export const WEB_SNAPSHOT_MAX_WIDTH = 1200;
export const WEB_SNAPSHOT_QUALITY = 0.82;
export const BAKED_QUALITY = 0.86;
export const BAKE_FAILED = '[bcf] could not bake measure overlay onto snapshot:';

const PILL_HEIGHT = 18;
const PILL_RADIUS = 5;
const PILL_PADDING = 6;
const LABEL_LIFT = 4;
const LABEL_FONT = '700 12px system-ui, sans-serif';
const ARC_MIN_WIDTH = 2;

export const LABEL_COLORS = {
  x: '#e03131',
  y: '#2f9e44',
  z: '#1971c2',
  segment: '#e8590c',
  angle: '#7048e8',
  area: '#1971c2',
} as const;

/** A label as painted: CSS pixels of the canvas, the pill's colour, centred or lifted. */
export interface BakedLabel {
  text: string;
  x: number;
  y: number;
  color: string;
  /** Area texts sit on their anchor; the rest just above it. */
  centred: boolean;
}

export interface BakedArc {
  x: number;
  y: number;
  radius: number;
  from: number;
  to: number;
}

export interface BakedOverlay {
  labels: BakedLabel[];
  arcs: BakedArc[];
}

export function labelColor(label: Pick<OverlayLabel, 'kind' | 'style'>): string {
  if (label.kind === 'angle') return LABEL_COLORS.angle;
  if (label.kind === 'area') return LABEL_COLORS.area;
  if (label.style === 'axis-x') return LABEL_COLORS.x;
  if (label.style === 'axis-y') return LABEL_COLORS.y;
  if (label.style === 'axis-z') return LABEL_COLORS.z;
  return LABEL_COLORS.segment;
}

/** What of the measuring overlay goes into a snapshot: finished measurements, no previews. */
export function bakedOverlay(model: Pick<OverlayModel, 'labels' | 'marks'> | null): BakedOverlay {
  const labels: BakedLabel[] = [];
  const arcs: BakedArc[] = [];
  for (const l of model?.labels ?? []) {
    if (l.preview || l.lines.length === 0) continue;
    labels.push({
      text: l.lines.join(' '),
      x: l.at[0],
      y: l.at[1],
      color: labelColor(l),
      centred: l.kind === 'area',
    });
  }
  for (const m of model?.marks ?? []) {
    const arc = m as Extract<OverlayMark, { kind: 'arc' }>;
    if (m.kind !== 'arc' || arc.owner === null) continue;
    arcs.push({
      x: arc.center[0],
      y: arc.center[1],
      radius: arc.radius,
      from: arc.from,
      to: arc.to,
    });
  }
  return { labels, arcs };
}

function paint(ctx: CanvasRenderingContext2D, overlay: BakedOverlay, scale: number): void {
  ctx.strokeStyle = LABEL_COLORS.angle;
  ctx.lineWidth = Math.max(ARC_MIN_WIDTH, 2 * scale);
  for (const a of overlay.arcs) {
    ctx.beginPath();
    ctx.arc(a.x * scale, a.y * scale, a.radius * scale, a.from, a.to, a.to < a.from);
    ctx.stroke();
  }
  ctx.font = LABEL_FONT;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const l of overlay.labels) {
    const width = ctx.measureText(l.text).width + 2 * PILL_PADDING;
    const x = l.x * scale;
    const y = l.centred ? l.y * scale : l.y * scale - LABEL_LIFT - PILL_HEIGHT / 2;
    ctx.fillStyle = l.color;
    ctx.beginPath();
    ctx.roundRect(x - width / 2, y - PILL_HEIGHT / 2, width, PILL_HEIGHT, PILL_RADIUS);
    ctx.fill();
    ctx.fillStyle = '#ffffff';
    ctx.fillText(l.text, x, y);
  }
}

async function pngUrl(png: Blob): Promise<string> {
  return imageDataUrl(new Uint8Array(await png.arrayBuffer()));
}

/**
 * The snapshot of a canvas frame: JPEG at quality 0.82 of the scaled frame on white, then, when
 * there is an overlay, JPEG at 0.86 with it painted in. `cssWidth` is the canvas's width in CSS
 * pixels, the overlay's unit. Falls back to the PNG, and to the unbaked image when painting fails.
 */
export async function canvasSnapshot(
  png: Blob,
  overlay: BakedOverlay | null,
  cssWidth: number,
  markup: readonly ProjectedShape[] = [],
): Promise<string> {
  let canvas: HTMLCanvasElement;
  let ctx: CanvasRenderingContext2D | null;
  let plain: string;
  try {
    const bitmap = await createImageBitmap(png);
    const width = Math.min(WEB_SNAPSHOT_MAX_WIDTH, bitmap.width);
    const height = Math.max(1, Math.round((bitmap.height * width) / bitmap.width));
    canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    ctx = canvas.getContext('2d');
    if (!ctx) return await pngUrl(png);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, width, height);
    ctx.drawImage(bitmap, 0, 0, width, height);
    bitmap.close();
    plain = canvas.toDataURL('image/jpeg', WEB_SNAPSHOT_QUALITY);
    if (!plain.startsWith('data:image/jpeg')) return await pngUrl(png);
  } catch {
    return pngUrl(png);
  }
  const scale = canvas.width / Math.max(1, cssWidth);
  let image = plain;
  if (overlay && (overlay.labels.length > 0 || overlay.arcs.length > 0)) {
    try {
      paint(ctx, overlay, scale);
      image = canvas.toDataURL('image/jpeg', BAKED_QUALITY);
    } catch (err) {
      console.warn(BAKE_FAILED, err);
      return plain;
    }
  }
  if (markup.length === 0) return image;
  try {
    paintMarkup(ctx, markup, scale);
    return canvas.toDataURL('image/jpeg', BAKED_QUALITY);
  } catch (err) {
    // The image without the sketches is still the view.
    console.warn(MARKUP_BAKE_FAILED, err);
    return image;
  }
}
