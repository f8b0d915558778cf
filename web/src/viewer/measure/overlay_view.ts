// Puts the measuring overlay on screen: world segments go to the renderer's line overlay (one
// entry per style), labels, arcs, dots and the snap marker to a DOM layer above the canvas.
// Label texts are set as text, never as markup. Labels of finished measurements can be dragged
// (the offset is stored when the drag ends, as one undoable change) and reset by a double click.

import { t, tf } from '../../translations';
import type { LineOverlay, Rgba } from '../types';
import type { LineStyle, OverlayLabel, OverlayMark, OverlayModel } from './overlay_model';
import type { MeasureStore } from './store';

const SVG = 'http://www.w3.org/2000/svg';

export type LineOverlaySink = (key: string, overlay: LineOverlay | null) => void;

const COLORS: Record<LineStyle, Rgba> = {
  line: [1, 0.84, 0.2, 1],
  preview: [1, 0.84, 0.2, 0.6],
  selected: [0.2, 0.75, 1, 1],
  guide: [1, 1, 1, 0.7],
  'axis-x': [0.95, 0.3, 0.3, 1],
  'axis-y': [0.35, 0.85, 0.35, 1],
  'axis-z': [0.35, 0.55, 1, 1],
  box: [0.3, 0.9, 0.9, 1],
  locked: [1, 0.5, 0.1, 1],
  'axis-guide-x': [0.95, 0.3, 0.3, 0.6],
  'axis-guide-y': [0.35, 0.85, 0.35, 0.6],
  'axis-guide-z': [0.35, 0.55, 1, 0.6],
};

export const OVERLAY_KEY_PREFIX = 'measure:';

function svgEl<K extends keyof SVGElementTagNameMap>(
  name: K,
  attrs: Record<string, string | number>,
): SVGElementTagNameMap[K] {
  const el = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

function arcPath(m: Extract<OverlayMark, { kind: 'arc' }>): string {
  const [cx, cy] = m.center;
  const x0 = cx + Math.cos(m.from) * m.radius;
  const y0 = cy + Math.sin(m.from) * m.radius;
  const x1 = cx + Math.cos(m.to) * m.radius;
  const y1 = cy + Math.sin(m.to) * m.radius;
  const sweep = m.to > m.from ? 1 : 0;
  return `M ${x0} ${y0} A ${m.radius} ${m.radius} 0 0 ${sweep} ${x1} ${y1}`;
}

export class MeasureOverlayView {
  private readonly svg: SVGSVGElement;
  private readonly labels: HTMLDivElement;
  private shown = new Set<LineStyle>();
  private drag: {
    id: string;
    x: number;
    y: number;
    dx: number;
    dy: number;
    el: HTMLElement;
  } | null = null;
  strokeWidth = 2;

  constructor(
    readonly root: HTMLElement,
    private readonly lines: LineOverlaySink,
    private readonly store: MeasureStore,
    private readonly requestRender: () => void,
  ) {
    root.classList.add('measure-overlay');
    this.svg = svgEl('svg', { class: 'measure-marks' });
    this.labels = document.createElement('div');
    this.labels.className = 'measure-labels';
    root.append(this.svg, this.labels);
  }

  render(model: OverlayModel): void {
    for (const [style, segments] of model.lines) {
      this.lines(OVERLAY_KEY_PREFIX + style, { segments, color: COLORS[style], onTop: true });
    }
    for (const style of this.shown) {
      if (!model.lines.has(style)) this.lines(OVERLAY_KEY_PREFIX + style, null);
    }
    this.shown = new Set(model.lines.keys());
    this.requestRender();
    this.renderMarks(model);
    this.renderLabels(model.labels, model.snapCaption);
  }

  /** Nothing drawn (the tool off and no items). */
  clear(): void {
    for (const style of this.shown) this.lines(OVERLAY_KEY_PREFIX + style, null);
    this.shown.clear();
    this.svg.replaceChildren();
    this.labels.replaceChildren();
    this.requestRender();
  }

  private renderMarks(model: OverlayModel): void {
    const nodes: SVGElement[] = [];
    const w = this.strokeWidth;
    for (const label of model.labels) {
      if (label.at[0] === label.anchor[0] && label.at[1] === label.anchor[1]) continue;
      nodes.push(
        svgEl('line', {
          class: 'label-leader',
          x1: label.anchor[0],
          y1: label.anchor[1],
          x2: label.at[0],
          y2: label.at[1],
          'stroke-width': w / 2,
        }),
      );
    }
    for (const m of model.marks) {
      if (m.kind === 'arc') {
        nodes.push(svgEl('path', { class: 'angle-arc', d: arcPath(m), 'stroke-width': w }));
      } else if (m.kind === 'dot') {
        nodes.push(svgEl('circle', { class: 'measure-dot', cx: m.at[0], cy: m.at[1], r: 3.5 }));
      } else {
        nodes.push(this.snapMarker(m));
      }
    }
    this.svg.replaceChildren(...nodes);
  }

  private snapMarker(m: Extract<OverlayMark, { kind: 'snap' }>): SVGElement {
    const [x, y] = m.at;
    const cls = 'snap-marker' + (m.axis ? ` axis-${m.axis}` : '');
    switch (m.snap) {
      case 'vertex':
        return svgEl('rect', { class: cls, x: x - 5, y: y - 5, width: 10, height: 10 });
      case 'mid':
        return svgEl('rect', {
          class: cls,
          x: x - 5,
          y: y - 5,
          width: 10,
          height: 10,
          transform: `rotate(45 ${x} ${y})`,
        });
      case 'point':
        return svgEl('path', {
          class: cls,
          d: `M ${x - 7} ${y} H ${x + 7} M ${x} ${y - 7} V ${y + 7}`,
        });
      case 'axis':
        return svgEl('circle', { class: cls, cx: x, cy: y, r: 4.5 });
      default:
        return svgEl('circle', { class: cls, cx: x, cy: y, r: 6 });
    }
  }

  private renderLabels(
    labels: readonly OverlayLabel[],
    caption: OverlayModel['snapCaption'],
  ): void {
    const nodes: HTMLElement[] = [];
    for (const l of labels) {
      const el = document.createElement('div');
      const classes = {
        measure: 'measure-label',
        angle: 'measure-label angle-label',
        area: 'measure-area-label',
        box: 'measure-box-label',
      };
      el.className = classes[l.kind] + (l.preview ? ' preview' : '');
      el.style.left = `${l.at[0]}px`;
      el.style.top = `${l.at[1]}px`;
      l.lines.forEach((text, i) => {
        if (i > 0) el.append(document.createElement('br'));
        el.append(document.createTextNode(text));
      });
      if (l.id !== null) {
        const id = l.id;
        el.classList.add('draggable');
        el.dataset.labelId = id;
        el.title = t('canvas.measure.labelTitle');
        el.setAttribute('aria-label', tf('canvas.measure.labelAria', { label: l.lines.join(' ') }));
        el.addEventListener('pointerdown', (e) => this.startDrag(e, id, el));
        el.addEventListener('dblclick', (e) => {
          e.stopPropagation();
          this.store.resetLabel(id);
        });
      }
      nodes.push(el);
    }
    if (caption) {
      const el = document.createElement('div');
      el.className = 'snap-label';
      el.style.left = `${caption.at[0]}px`;
      el.style.top = `${caption.at[1]}px`;
      el.textContent = t(caption.key);
      nodes.push(el);
    }
    this.labels.replaceChildren(...nodes);
  }

  private startDrag(e: PointerEvent, id: string, el: HTMLElement): void {
    e.stopPropagation();
    e.preventDefault();
    const stored = this.store.state.value.labelOffsets[id];
    this.drag = { id, x: e.clientX, y: e.clientY, dx: stored?.dx ?? 0, dy: stored?.dy ?? 0, el };
    const left = parseFloat(el.style.left) || 0;
    const top = parseFloat(el.style.top) || 0;
    const move = (ev: PointerEvent) => {
      const d = this.drag;
      if (!d) return;
      el.style.left = `${left + ev.clientX - d.x}px`;
      el.style.top = `${top + ev.clientY - d.y}px`;
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      const d = this.drag;
      this.drag = null;
      if (!d) return;
      const mx = ev.clientX - d.x;
      const my = ev.clientY - d.y;
      if (mx !== 0 || my !== 0) this.store.setLabelOffset(d.id, d.dx + mx, d.dy + my);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  }
}
