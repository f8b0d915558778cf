// The markup document: the user's sketches on the model, kept in world coordinates, with the tool,
// colour and size in use, the shape being drawn, the selection and the open note editor. The
// document lives in one shared value (the hub's "markup" key in the app) so every view of the page
// sees the same sketches; undo keeps copies of the items and reports each change to the page's
// shared annotation history, so Ctrl+Z steps measurements and markup in one order.

import { annotationHistory, SnapshotHistory, type AnnotationHistory } from '../measure/history';
import type { Vec3 } from '../math/vec3';
import { readStored, writeStored } from '../../platform/local_store';

export const DRAW_TOOLS = ['pen', 'line', 'arrow', 'rect', 'ellipse', 'cloud', 'text'] as const;
export type DrawTool = (typeof DRAW_TOOLS)[number];
export type MarkupTool = 'select' | DrawTool | null;
export const MARKUP_SIZES = ['s', 'm', 'l'] as const;
export type MarkupSize = (typeof MARKUP_SIZES)[number];

export const PALETTE = [
  '#e03131',
  '#f08c00',
  '#fab005',
  '#2f9e44',
  '#1971c2',
  '#9c36b5',
  '#212529',
  '#ffffff',
] as const;
export const DEFAULT_COLOR = '#e03131';
export const DEFAULT_SIZE: MarkupSize = 'm';

export const STORE_ENABLED = 'norvel:markup';
export const STORE_COLOR = 'norvel:markup-color';
export const STORE_SIZE = 'norvel:markup-size';

export interface MarkupItem {
  id: string;
  kind: DrawTool;
  color: string;
  size: MarkupSize;
  pts: Vec3[];
  normal: Vec3;
  text?: string;
  /** Cloud scallop length in world units. */
  arc?: number;
}

export interface TextEdit {
  itemId: string | null;
  anchor: Vec3;
  normal: Vec3;
  value: string;
}

export interface MarkupDoc {
  enabled: boolean;
  tool: MarkupTool;
  color: string;
  size: MarkupSize;
  items: MarkupItem[];
  draft: MarkupItem | null;
  selectedId: string | null;
  textEdit: TextEdit | null;
}

/** Where the document is kept: a signal, or the hub's shared value. */
export interface MarkupCell {
  value: unknown;
}

export interface MarkupStorage {
  read(key: string): string | null;
  write(key: string, text: string): void;
}

const localStorage: MarkupStorage = { read: readStored, write: writeStored };

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

export function isMarkupColor(v: unknown): v is string {
  return typeof v === 'string' && HEX_COLOR.test(v);
}

function isSize(v: unknown): v is MarkupSize {
  return v === 's' || v === 'm' || v === 'l';
}

function isTool(v: unknown): v is MarkupTool {
  return v === null || v === 'select' || (DRAW_TOOLS as readonly unknown[]).includes(v);
}

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/**
 * A point as the page keeps it, from either form a document may carry: the page's own triple, or
 * the {x, y, z} record the native renderer and saved views write. Null for anything else.
 */
export function readPoint(v: unknown): Vec3 | null {
  if (Array.isArray(v)) {
    const [x, y, z] = v as unknown[];
    return v.length === 3 && finite(x) && finite(y) && finite(z) ? [x, y, z] : null;
  }
  if (!v || typeof v !== 'object') return null;
  const { x, y, z } = v as Record<string, unknown>;
  return finite(x) && finite(y) && finite(z) ? [x, y, z] : null;
}

// Shapes already read, by the object they were read from, and each read shape as itself. Shapes
// are never changed in place, so the document read again after every change (each pointer move
// while drawing) keeps the very same shape objects, and what is worked out once per shape (its
// outline, its projected path under a still camera) stays valid.
const readItems = new WeakMap<object, MarkupItem>();

/** A shape read from outside (another view, a saved view), or null when it is not one. */
export function readItem(raw: unknown): MarkupItem | null {
  if (!raw || typeof raw !== 'object') return null;
  const seen = readItems.get(raw);
  if (seen) return seen;
  const item = parseItem(raw as Record<string, unknown>);
  if (item) {
    readItems.set(raw, item);
    readItems.set(item, item);
  }
  return item;
}

function parseItem(r: Record<string, unknown>): MarkupItem | null {
  if (typeof r['id'] !== 'string' || !(DRAW_TOOLS as readonly unknown[]).includes(r['kind']))
    return null;
  // A saved view keeps the points under "points" (its own name for them); the document, "pts".
  const rawPts = Array.isArray(r['pts']) ? r['pts'] : r['points'];
  if (!Array.isArray(rawPts)) return null;
  const pts = rawPts.map(readPoint);
  const normal = readPoint(r['normal']);
  if (!normal || pts.some((p) => p === null)) return null;
  const item: MarkupItem = {
    id: r['id'],
    kind: r['kind'] as DrawTool,
    color: isMarkupColor(r['color']) ? r['color'] : DEFAULT_COLOR,
    size: isSize(r['size']) ? r['size'] : DEFAULT_SIZE,
    pts: pts as Vec3[],
    normal,
  };
  if (typeof r['text'] === 'string') item.text = r['text'];
  if (typeof r['arc'] === 'number' && Number.isFinite(r['arc']) && r['arc'] > 0)
    item.arc = r['arc'];
  return item;
}

/** A shape as a saved view keeps it: its points, as {x, y, z} records, under "points". */
export function savedItem(item: MarkupItem): Record<string, unknown> {
  const record = (p: Vec3) => ({ x: p[0], y: p[1], z: p[2] });
  const out: Record<string, unknown> = {
    id: item.id,
    kind: item.kind,
    points: item.pts.map(record),
    normal: record(item.normal),
    color: item.color,
    size: item.size,
  };
  if (item.text !== undefined) out.text = item.text;
  if (item.arc !== undefined) out.arc = item.arc;
  return out;
}

function readTextEdit(raw: unknown): TextEdit | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const anchor = readPoint(r['anchor']);
  const normal = readPoint(r['normal']);
  if (!anchor || !normal) return null;
  return {
    itemId: typeof r['itemId'] === 'string' ? r['itemId'] : null,
    anchor,
    normal,
    value: typeof r['value'] === 'string' ? r['value'] : '',
  };
}

/** The document as this page reads it: what is missing or malformed takes its default. */
export function readDoc(raw: unknown, storage: MarkupStorage = localStorage): MarkupDoc {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const storedColor = storage.read(STORE_COLOR);
  const storedSize = storage.read(STORE_SIZE);
  const items = Array.isArray(r['items'])
    ? r['items'].map(readItem).filter((i): i is MarkupItem => i !== null)
    : [];
  return {
    enabled: typeof r['enabled'] === 'boolean' ? r['enabled'] : storage.read(STORE_ENABLED) === '1',
    tool: isTool(r['tool']) ? r['tool'] : null,
    color: isMarkupColor(r['color'])
      ? r['color']
      : isMarkupColor(storedColor)
        ? storedColor
        : DEFAULT_COLOR,
    size: isSize(r['size']) ? r['size'] : isSize(storedSize) ? storedSize : DEFAULT_SIZE,
    items,
    draft: readItem(r['draft']),
    selectedId:
      typeof r['selectedId'] === 'string' && items.some((i) => i.id === r['selectedId'])
        ? r['selectedId']
        : null,
    textEdit: readTextEdit(r['textEdit']),
  };
}

/** A fresh shape id: a random UUID where the page has one. */
export function newMarkupId(now: () => number = Date.now): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  return `mk_${now()}_${Math.random().toString(36).slice(2, 10)}`;
}

function copyItems(items: readonly MarkupItem[]): MarkupItem[] {
  return items.map((i) => ({ ...i, pts: i.pts.map((p) => [p[0], p[1], p[2]] as Vec3) }));
}

function sameItems(a: readonly MarkupItem[], b: readonly MarkupItem[]): boolean {
  if (a.length === b.length && a.every((item, i) => item === b[i])) return true;
  return JSON.stringify(a) === JSON.stringify(b);
}

export class MarkupStore {
  private readonly undoList = new SnapshotHistory<MarkupItem[]>();
  // The items as this store last wrote or saw them: a different list arriving in the cell came
  // from another view and is recorded as a change here too.
  private known: MarkupItem[];
  // Every frame reads the document; it is parsed once per value the cell takes.
  private read: { raw: unknown; doc: MarkupDoc } | null = null;

  constructor(
    private readonly cell: MarkupCell,
    private readonly history: AnnotationHistory = annotationHistory,
    private readonly storage: MarkupStorage = localStorage,
  ) {
    history.register('markup', { undo: () => this.undo(), redo: () => this.redo() });
    this.known = copyItems(this.doc.items);
  }

  /** The document as read; read again only when the cell holds another value. */
  get doc(): MarkupDoc {
    const raw = this.cell.value;
    if (this.read === null || this.read.raw !== raw)
      this.read = { raw, doc: readDoc(raw, this.storage) };
    return this.read.doc;
  }

  get canUndo(): boolean {
    return this.undoList.canUndo;
  }

  get canRedo(): boolean {
    return this.undoList.canRedo;
  }

  private write(next: MarkupDoc): void {
    // The shapes themselves are never changed in place: holding the list is enough.
    this.known = next.items;
    this.cell.value = next;
  }

  private patch(change: Partial<MarkupDoc>): MarkupDoc {
    const next = { ...this.doc, ...change };
    this.write(next);
    return next;
  }

  /** Records the items before a change as one undo step. */
  private recordChange(before: readonly MarkupItem[]): void {
    this.undoList.push(copyItems(before));
    this.history.record('markup');
  }

  /**
   * Takes note of the cell's items changing elsewhere (another view wrote them): the list held
   * before becomes an undo step. Returns whether anything changed.
   */
  observe(): boolean {
    const now = this.doc.items;
    if (sameItems(now, this.known)) return false;
    this.recordChange(this.known);
    this.known = now;
    return true;
  }

  setEnabled(on: boolean): void {
    this.storage.write(STORE_ENABLED, on ? '1' : '0');
    if (!on) {
      this.finishText();
      this.patch({ enabled: false, tool: null, draft: null, selectedId: null });
      return;
    }
    const d = this.doc;
    this.patch({ enabled: true, tool: d.tool ?? 'pen' });
  }

  toggle(): void {
    this.setEnabled(!this.doc.enabled);
  }

  setTool(tool: MarkupTool): void {
    this.finishText();
    const change: Partial<MarkupDoc> = { tool, draft: null };
    if (tool !== 'select') change.selectedId = null;
    this.patch(change);
  }

  setColor(color: string): void {
    if (!isMarkupColor(color)) return;
    this.storage.write(STORE_COLOR, color);
    this.applyToSelected({ color });
  }

  setSize(size: MarkupSize): void {
    if (!isSize(size)) return;
    this.storage.write(STORE_SIZE, size);
    this.applyToSelected({ size });
  }

  private applyToSelected(change: { color?: string; size?: MarkupSize }): void {
    const d = this.doc;
    const sel = d.items.find((i) => i.id === d.selectedId);
    if (
      !sel ||
      (sel.color === (change.color ?? sel.color) && sel.size === (change.size ?? sel.size))
    ) {
      this.patch(change);
      return;
    }
    this.recordChange(d.items);
    this.patch({ ...change, items: d.items.map((i) => (i === sel ? { ...i, ...change } : i)) });
  }

  /** A new shape in the current colour and size. */
  newItem(
    kind: DrawTool,
    pts: Vec3[],
    normal: Vec3,
    extra: { text?: string; arc?: number } = {},
  ): MarkupItem {
    const d = this.doc;
    return { id: newMarkupId(), kind, color: d.color, size: d.size, pts, normal, ...extra };
  }

  /** Selects a shape and makes its colour and size the current ones. */
  select(id: string | null): void {
    const d = this.doc;
    const item = id === null ? undefined : d.items.find((i) => i.id === id);
    if (!item) {
      this.patch({ selectedId: null });
      return;
    }
    this.storage.write(STORE_COLOR, item.color);
    this.storage.write(STORE_SIZE, item.size);
    this.patch({ selectedId: item.id, color: item.color, size: item.size });
  }

  setDraft(draft: MarkupItem | null): void {
    this.patch({ draft });
  }

  add(item: MarkupItem): void {
    const d = this.doc;
    this.recordChange(d.items);
    this.patch({ items: [...d.items, item] });
  }

  /** Changes one shape; `record` false joins an undo step opened by `beginEdit`. */
  update(id: string, change: Partial<Omit<MarkupItem, 'id'>>, record = true): void {
    const d = this.doc;
    if (!d.items.some((i) => i.id === id)) return;
    if (record) this.recordChange(d.items);
    this.patch({ items: d.items.map((i) => (i.id === id ? { ...i, ...change } : i)) });
  }

  /** Opens an undo step for a change made of several updates (a move). */
  beginEdit(): void {
    this.recordChange(this.doc.items);
  }

  remove(id: string): void {
    const d = this.doc;
    if (!d.items.some((i) => i.id === id)) return;
    this.recordChange(d.items);
    this.patch({
      items: d.items.filter((i) => i.id !== id),
      selectedId: d.selectedId === id ? null : d.selectedId,
    });
  }

  deleteSelected(): boolean {
    const id = this.doc.selectedId;
    if (id === null) return false;
    this.remove(id);
    return true;
  }

  clear(): void {
    const d = this.doc;
    if (d.items.length === 0) return;
    this.recordChange(d.items);
    this.patch({ items: [], selectedId: null, draft: null });
  }

  undo(): boolean {
    const d = this.doc;
    const previous = this.undoList.undo(copyItems(d.items));
    if (previous === null) return false;
    this.patch({ items: previous, selectedId: null, draft: null });
    return true;
  }

  redo(): boolean {
    const d = this.doc;
    const next = this.undoList.redo(copyItems(d.items));
    if (next === null) return false;
    this.patch({ items: next, selectedId: null, draft: null });
    return true;
  }

  /** Opens the note editor: a new note at `anchor`, or the existing note `itemId`. */
  startText(anchor: Vec3, normal: Vec3, itemId: string | null = null): void {
    const d = this.doc;
    const item =
      itemId === null ? undefined : d.items.find((i) => i.id === itemId && i.kind === 'text');
    if (itemId !== null && !item) return;
    this.patch({
      textEdit: item
        ? {
            itemId: item.id,
            anchor: item.pts[0] ?? anchor,
            normal: item.normal,
            value: item.text ?? '',
          }
        : { itemId: null, anchor, normal, value: '' },
    });
  }

  editText(value: string): void {
    const d = this.doc;
    if (!d.textEdit) return;
    this.patch({ textEdit: { ...d.textEdit, value } });
  }

  /** Closes the editor, keeping what was typed (trailing white space trimmed). */
  finishText(): void {
    const d = this.doc;
    const edit = d.textEdit;
    if (!edit) return;
    this.patch({ textEdit: null });
    const text = edit.value.trimEnd();
    if (edit.itemId === null) {
      if (text.length > 0) this.add(this.newItem('text', [edit.anchor], edit.normal, { text }));
      return;
    }
    const item = d.items.find((i) => i.id === edit.itemId);
    if (!item) return;
    if (text.length === 0) this.remove(item.id);
    else if (text !== item.text) this.update(item.id, { text });
  }

  cancelText(): void {
    if (this.doc.textEdit) this.patch({ textEdit: null });
  }

  /** Esc: the note, else the draft, else the selection, else the drawing tool. */
  escape(): boolean {
    const d = this.doc;
    if (d.textEdit) {
      this.cancelText();
      return true;
    }
    if (d.draft) {
      this.patch({ draft: null });
      return true;
    }
    if (d.selectedId !== null) {
      this.patch({ selectedId: null });
      return true;
    }
    if (d.tool !== null && d.tool !== 'select') {
      this.patch({ tool: null });
      return true;
    }
    return false;
  }

  /** Replaces every shape (a saved view going back) and forgets both histories' markup steps. */
  restore(items: readonly unknown[]): void {
    const next = items.map(readItem).filter((i): i is MarkupItem => i !== null);
    this.undoList.clear();
    this.history.forget('markup');
    this.patch({ items: next, selectedId: null, draft: null, textEdit: null });
  }
}
