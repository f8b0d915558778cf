// Markup painted into a saved view's snapshot: the shapes as drawn on screen, at the snapshot's
// own scale, strokes, arrow heads and notes with their box, in a 2D canvas context.

import { arrowHead, isClosed, noteBox, SIZE_STYLES, type ProjectedShape } from './shapes';
import { noteColors } from './overlay';

export const MARKUP_BAKE_FAILED = '[markup] could not bake markup onto snapshot:';

/** Paints the shapes; `scale` is the snapshot's width over the canvas's CSS width. */
export function paintMarkup(
  ctx: CanvasRenderingContext2D,
  shapes: readonly ProjectedShape[],
  scale: number,
): void {
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const { item, path } of shapes) {
    const style = SIZE_STYLES[item.size];
    if (item.kind === 'text') {
      const at = path[0];
      if (!at || !item.text) continue;
      const box = noteBox(item.text, item.size);
      const c = noteColors(item.color);
      const x = at[0] * scale;
      const y = at[1] * scale;
      ctx.fillStyle = c.background;
      ctx.strokeStyle = c.border;
      ctx.lineWidth = Math.max(1, scale);
      ctx.fillRect(x, y, box.width * scale, box.height * scale);
      ctx.strokeRect(x, y, box.width * scale, box.height * scale);
      ctx.fillStyle = c.text;
      ctx.font = `${style.text * scale}px system-ui, sans-serif`;
      ctx.textBaseline = 'top';
      item.text.split('\n').forEach((line, i) => {
        ctx.fillText(line, x + 6 * scale, y + (4 + i * style.text * 1.25) * scale);
      });
      continue;
    }
    if (path.length === 0) continue;
    ctx.strokeStyle = item.color;
    ctx.fillStyle = item.color;
    ctx.lineWidth = style.stroke * scale;
    const head =
      item.kind === 'arrow' && path.length >= 2 ? arrowHead(path[0]!, path[1]!, item.size) : null;
    const line = head ? [path[0]!, head.shaftEnd] : path;
    ctx.beginPath();
    line.forEach((p, i) =>
      i === 0 ? ctx.moveTo(p[0] * scale, p[1] * scale) : ctx.lineTo(p[0] * scale, p[1] * scale),
    );
    if (isClosed(item.kind)) ctx.closePath();
    ctx.stroke();
    if (head) {
      ctx.beginPath();
      ctx.moveTo(head.tip[0] * scale, head.tip[1] * scale);
      ctx.lineTo(head.left[0] * scale, head.left[1] * scale);
      ctx.lineTo(head.right[0] * scale, head.right[1] * scale);
      ctx.closePath();
      ctx.fill();
    }
  }
}
