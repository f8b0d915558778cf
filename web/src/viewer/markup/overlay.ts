// Puts the markup on screen: the shapes as an SVG layer over the canvas, projected afresh each
// frame so they stay on the model, notes as text labels, and the note editor. The frame's paths
// come from `MarkupFrameBuilder`; elements are kept per shape (hidden while off screen) and only
// their geometry is rewritten, so an orbit over many shapes stays cheap. Note texts always go in
// as text, never as markup.

import { t } from '../../translations';
import type { Vec3 } from '../math/vec3';
import { MarkupFrameBuilder, type FrameShape } from './frame';
import { pointProjection, SIZE_STYLES, type Point2, type ScreenProjection } from './shapes';
import type { MarkupItem, MarkupStore } from './store';

const SVG = 'http://www.w3.org/2000/svg';
const HALO_EXTRA = 6;

/**
 * The SVG path of a screen polyline in whole pixels, a point that rounds onto the one before left
 * out: strokes are at least 2 px wide, and a frame with many shapes spends its time here.
 */
export function pathData(path: readonly Point2[], closed = false): string {
  let d = '';
  let lx = NaN;
  let ly = NaN;
  let n = 0;
  for (let i = 0; i < path.length; i++) {
    const p = path[i]!;
    const x = Math.round(p[0]);
    const y = Math.round(p[1]);
    if (x === lx && y === ly) continue;
    d += (n === 0 ? 'M' : 'L') + x + ' ' + y;
    lx = x;
    ly = y;
    n++;
  }
  return closed && n > 2 ? d + 'Z' : d;
}

/** The colours of a note: white text on dark for white notes, the colour on white otherwise. */
export function noteColors(color: string): { text: string; background: string; border: string } {
  if (color.toLowerCase() === '#ffffff')
    return { text: '#ffffff', background: 'rgba(33, 37, 41, 0.88)', border: '#ffffff' };
  return { text: color, background: 'rgba(255, 255, 255, 0.92)', border: color };
}

interface ShapeNodes {
  group: SVGGElement;
  halo: SVGPathElement;
  stroke: SVGPathElement;
  head: SVGPolygonElement;
  key: string;
  shown: boolean;
  // What the geometry attributes hold now (null: no head shown): an unchanged one is not
  // written again, as a redraw under a still camera would.
  drawnD: string;
  drawnHead: string | null;
}

interface NoteNode {
  el: HTMLDivElement;
  key: string;
  transform: string;
}

function svgEl<K extends keyof SVGElementTagNameMap>(name: K): SVGElementTagNameMap[K] {
  return document.createElementNS(SVG, name);
}

export interface MarkupOverlayDeps {
  store: MarkupStore;
  /** The camera's projection as it is now, made once per drawing. */
  projector(): ScreenProjection | ((p: Vec3) => Point2 | null);
  /** Called when the note editor changes what the store holds. */
  changed?(): void;
}

export class MarkupOverlay {
  private readonly svg: SVGSVGElement;
  private readonly notes: HTMLDivElement;
  private readonly shapes = new Map<string, ShapeNodes>();
  private readonly noteNodes = new Map<string, NoteNode>();
  private readonly frames = new MarkupFrameBuilder();
  private editor: HTMLTextAreaElement | null = null;
  private editorKey = '';

  constructor(
    readonly root: HTMLElement,
    private readonly deps: MarkupOverlayDeps,
  ) {
    root.classList.add('markup-overlay');
    this.svg = svgEl('svg');
    this.svg.setAttribute('class', 'markup-shapes');
    this.notes = document.createElement('div');
    this.notes.className = 'markup-notes';
    root.append(this.svg, this.notes);
  }

  /** True while anything is to be drawn. */
  get visible(): boolean {
    const d = this.deps.store.doc;
    return d.items.length > 0 || d.draft !== null || d.textEdit !== null;
  }

  draw(): void {
    const d = this.deps.store.doc;
    const all: MarkupItem[] = d.draft ? [...d.items, d.draft] : d.items;
    const given = this.deps.projector();
    const projection = typeof given === 'function' ? pointProjection(given) : given;
    const frame = this.frames.build(all, projection);
    const seen = new Set<string>();
    const seenNotes = new Set<string>();
    for (const note of frame.notes) {
      const { item } = note;
      seenNotes.add(item.id);
      if (d.textEdit?.itemId === item.id) continue;
      this.placeNote(item, note.x, note.y, item.id === d.selectedId);
    }
    for (const shape of frame.shapes) {
      const isDraft = shape.item === d.draft;
      const key = isDraft ? '\u0000draft' : shape.item.id;
      seen.add(key);
      this.placeShape(key, shape, shape.item.id === d.selectedId, isDraft);
    }
    for (const [key, nodes] of this.shapes) {
      if (!seen.has(key)) {
        nodes.group.remove();
        this.shapes.delete(key);
      }
    }
    for (const [id, node] of this.noteNodes) {
      if (!seenNotes.has(id) || d.textEdit?.itemId === id) {
        node.el.remove();
        this.noteNodes.delete(id);
      }
    }
    this.placeEditor(projection);
  }

  private placeShape(key: string, shape: FrameShape, selected: boolean, draft: boolean): void {
    const { item } = shape;
    let nodes = this.shapes.get(key);
    if (!nodes) {
      const group = svgEl('g');
      const halo = svgEl('path');
      halo.setAttribute('class', 'markup-halo');
      const stroke = svgEl('path');
      stroke.setAttribute('class', 'markup-stroke');
      const head = svgEl('polygon');
      head.setAttribute('class', 'markup-head');
      head.style.display = 'none';
      group.append(halo, stroke, head);
      this.svg.append(group);
      nodes = { group, halo, stroke, head, key: '', shown: true, drawnD: '', drawnHead: null };
      this.shapes.set(key, nodes);
    }
    // Off screen the shape keeps its nodes, hidden, so an orbit past the edge does not rebuild it.
    if (nodes.shown !== shape.onScreen) {
      nodes.shown = shape.onScreen;
      nodes.group.style.display = shape.onScreen ? '' : 'none';
    }
    const width = SIZE_STYLES[item.size].stroke;
    const styleKey = `${item.id}|${item.color}|${width}|${selected}|${draft}|${item.kind}`;
    if (nodes.key !== styleKey) {
      nodes.key = styleKey;
      // The halo takes the path only while selected: write both again after a style change.
      nodes.drawnD = '';
      nodes.group.setAttribute('data-markup-id', item.id);
      nodes.group.setAttribute('data-markup-kind', item.kind);
      nodes.stroke.setAttribute('stroke', item.color);
      nodes.stroke.setAttribute('stroke-width', String(width));
      nodes.stroke.setAttribute('stroke-dasharray', draft && item.kind !== 'pen' ? '6 4' : 'none');
      nodes.halo.setAttribute('stroke-width', String(width + HALO_EXTRA));
      nodes.halo.style.display = selected ? '' : 'none';
      nodes.head.setAttribute('fill', item.color);
    }
    if (!shape.onScreen) return;
    if (nodes.drawnD !== shape.d) {
      nodes.drawnD = shape.d;
      nodes.stroke.setAttribute('d', shape.d);
      if (selected) nodes.halo.setAttribute('d', shape.d);
    }
    if (nodes.drawnHead !== shape.head) {
      if (shape.head) nodes.head.setAttribute('points', shape.head);
      if ((nodes.drawnHead === null) !== (shape.head === null))
        nodes.head.style.display = shape.head ? '' : 'none';
      nodes.drawnHead = shape.head;
    }
  }

  private placeNote(item: MarkupItem, x: number, y: number, selected: boolean): void {
    let node = this.noteNodes.get(item.id);
    if (!node) {
      const el = document.createElement('div');
      el.className = 'markup-note';
      el.setAttribute('data-markup-id', item.id);
      this.notes.append(el);
      node = { el, key: '', transform: '' };
      this.noteNodes.set(item.id, node);
    }
    const { el } = node;
    // Text, colours and size change with an edit, not with the camera: rewrite them only then.
    const text = item.text ?? '';
    const key = `${item.color}|${item.size}|${selected}|${text}`;
    if (node.key !== key) {
      node.key = key;
      if (el.textContent !== text) el.textContent = text;
      const c = noteColors(item.color);
      el.style.color = c.text;
      el.style.background = c.background;
      el.style.borderColor = c.border;
      el.style.fontSize = `${SIZE_STYLES[item.size].text}px`;
      el.classList.toggle('is-selected', selected);
    }
    const transform = `translate(${Math.round(x)}px, ${Math.round(y)}px)`;
    if (node.transform !== transform) {
      node.transform = transform;
      el.style.transform = transform;
    }
  }

  private placeEditor(projection: ScreenProjection): void {
    const d = this.deps.store.doc;
    const edit = d.textEdit;
    if (!edit) {
      if (this.editor) {
        const ed = this.editor;
        this.editor = null;
        ed.remove();
      }
      return;
    }
    const key = `${edit.itemId ?? ''}|${edit.anchor.join(',')}`;
    if (!this.editor || this.editorKey !== key) {
      this.editor?.remove();
      this.editorKey = key;
      this.editor = this.createEditor(edit.value);
    }
    const at = projection.point(edit.anchor);
    this.editor.style.display = at ? '' : 'none';
    if (at)
      this.editor.style.transform = `translate(${Math.round(at[0])}px, ${Math.round(at[1])}px)`;
    const font = SIZE_STYLES[d.size].text;
    this.editor.style.fontSize = `${font}px`;
    this.editor.style.color = noteColors(d.color).text;
    this.editor.style.borderColor = noteColors(d.color).border;
  }

  private createEditor(value: string): HTMLTextAreaElement {
    const store = this.deps.store;
    const ed = document.createElement('textarea');
    ed.className = 'markup-editor';
    ed.placeholder = t('markup.placeholder');
    ed.value = value;
    ed.rows = Math.max(1, value.split('\n').length);
    ed.addEventListener('input', () => {
      ed.rows = Math.max(1, ed.value.split('\n').length);
      store.editText(ed.value);
    });
    ed.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        store.editText(ed.value);
        store.finishText();
        this.deps.changed?.();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        store.cancelText();
        this.deps.changed?.();
      }
    });
    ed.addEventListener('blur', () => {
      // Leaving the editor keeps what was typed; the editor removed by a finish does nothing.
      if (this.editor !== ed) return;
      store.editText(ed.value);
      store.finishText();
      this.deps.changed?.();
    });
    this.notes.append(ed);
    // After the press that opened it: the canvas takes the focus as that press ends.
    setTimeout(() => {
      if (this.editor === ed) ed.focus();
    }, 0);
    return ed;
  }

  clear(): void {
    this.svg.replaceChildren();
    this.notes.replaceChildren();
    this.shapes.clear();
    this.noteNodes.clear();
    this.editor = null;
  }
}
