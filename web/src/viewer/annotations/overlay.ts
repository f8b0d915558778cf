// Shows the model's annotations over the canvas: the curves as one line overlay of the renderer,
// the text literals as labels placed, sized and turned by the camera each frame. Literal texts go
// in as text, never as markup.

import { add, scale, type Vec3 } from '../math/vec3';
import type { LineOverlay } from '../types';
import type { AnnotationOverlay, AnnotationText } from './read';

export const ANNOTATION_LINES_KEY = 'annotations';
// Texts below a pixel are left out; a few pixels still show where the drawing lies.
const MIN_FONT_PX = 1;
const MAX_FONT_PX = 96;

/** Where a text goes on screen: its anchor, its font size in pixels and its turn in degrees. */
export function placeText(
  text: AnnotationText,
  project: (p: Vec3) => readonly [number, number] | null,
): { x: number; y: number; px: number; angle: number } | null {
  const at = project(text.pos);
  if (!at) return null;
  const along = project(add(text.pos, scale([text.dirX, 0, text.dirZ], text.height)));
  // The text's own up in plan: its placement's y axis.
  const up = project(add(text.pos, scale([text.dirZ, 0, -text.dirX], text.height)));
  const len = (p: readonly [number, number] | null) =>
    p ? Math.hypot(p[0] - at[0], p[1] - at[1]) : 0;
  // Seen edge-on the text's up vanishes; a step along its reading direction still gives its scale.
  const px = Math.max(len(up), len(along));
  const angle = along ? (Math.atan2(along[1] - at[1], along[0] - at[0]) * 180) / Math.PI : 0;
  return { x: at[0], y: at[1], px, angle };
}

/** The point of the text's box that sits on the anchor, as percentages of its size. */
const ALIGN: Record<string, readonly [number, number]> = {
  'bottom-left': [0, 100],
  'bottom-middle': [50, 100],
  'bottom-right': [100, 100],
  'middle-left': [0, 50],
  center: [50, 50],
  'middle-right': [100, 50],
  'top-left': [0, 0],
  'top-middle': [50, 0],
  'top-right': [100, 0],
};

/** The CSS transform of a text placed at `at`, turned about its anchor. */
export function textTransform(
  at: { x: number; y: number; angle: number },
  alignment: string,
): string {
  const [fx, fy] = ALIGN[alignment] ?? ALIGN['bottom-left']!;
  return (
    `translate(${at.x.toFixed(1)}px, ${at.y.toFixed(1)}px) rotate(${at.angle.toFixed(1)}deg) ` +
    `translate(${-fx}%, ${-fy}%)`
  );
}

export class AnnotationLayer {
  private overlay: AnnotationOverlay | null = null;
  private labels: HTMLDivElement[] = [];
  private lineCounts: number[] = [];

  constructor(
    readonly root: HTMLElement,
    private readonly setLines: (key: string, overlay: LineOverlay | null) => void,
  ) {
    root.classList.add('annotation-overlay');
  }

  get shown(): boolean {
    return this.overlay !== null;
  }

  /** What to show; null hides it all. */
  set(overlay: AnnotationOverlay | null): void {
    this.overlay = overlay;
    const segments: Vec3[] = [];
    for (const [a, b] of overlay?.lines ?? []) segments.push(a, b);
    this.setLines(
      ANNOTATION_LINES_KEY,
      overlay && segments.length > 0 ? { segments, color: [0.1, 0.1, 0.12, 1] } : null,
    );
    this.lineCounts = (overlay?.texts ?? []).map((t) => t.content.split('\n').length);
    this.labels = (overlay?.texts ?? []).map((t) => {
      const el = document.createElement('div');
      el.className = 'annotation-text';
      el.textContent = t.content;
      return el;
    });
    this.root.replaceChildren(...this.labels);
  }

  draw(project: (p: Vec3) => readonly [number, number] | null): void {
    const texts = this.overlay?.texts ?? [];
    for (let i = 0; i < texts.length; i++) {
      const el = this.labels[i]!;
      const at = placeText(texts[i]!, project);
      if (!at || at.px < MIN_FONT_PX) {
        el.style.display = 'none';
        continue;
      }
      el.style.display = '';
      // A text's height is its whole box: each of its lines takes a share of it.
      const lines = this.lineCounts[i]!;
      el.style.fontSize = `${Math.min(MAX_FONT_PX, at.px / lines).toFixed(1)}px`;
      el.style.transform = textTransform(at, texts[i]!.alignment);
    }
  }
}
