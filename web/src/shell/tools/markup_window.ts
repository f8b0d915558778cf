// The markup part of the drafting window in the native layout. The window edits the same markup
// document as the web viewer's tool bar, through the same store; only where the document is kept
// differs. In the native layout the hub's "markup" value is also the renderer's: it draws the
// items, adds its own strokes and refuses a document whose points are not {x, y, z} records, so
// every write from here goes out in that form.

import type { Vec3 } from '../../viewer/math/vec3';
import type { MarkupCell, MarkupDoc, MarkupItem, TextEdit } from '../../viewer/markup/store';

export interface StoredPoint {
  x: number;
  y: number;
  z: number;
}

const stored = (p: Vec3): StoredPoint => ({ x: p[0], y: p[1], z: p[2] });

function storedItem(item: MarkupItem): Record<string, unknown> {
  const out: Record<string, unknown> = {
    id: item.id,
    kind: item.kind,
    color: item.color,
    size: item.size,
    pts: item.pts.map(stored),
    normal: stored(item.normal),
  };
  if (item.text !== undefined) out.text = item.text;
  if (item.arc !== undefined) out.arc = item.arc;
  return out;
}

function storedTextEdit(edit: TextEdit): Record<string, unknown> {
  return {
    itemId: edit.itemId,
    anchor: stored(edit.anchor),
    normal: stored(edit.normal),
    value: edit.value,
  };
}

/** The document as the renderer reads it: the same fields, every point as {x, y, z}. */
export function rendererDocument(doc: MarkupDoc): Record<string, unknown> {
  return {
    enabled: doc.enabled,
    tool: doc.tool,
    color: doc.color,
    size: doc.size,
    items: doc.items.map(storedItem),
    draft: doc.draft ? storedItem(doc.draft) : null,
    selectedId: doc.selectedId,
    textEdit: doc.textEdit ? storedTextEdit(doc.textEdit) : null,
  };
}

/** Where the value lives: the page's handle of the hub key. */
export interface ValueHandle {
  value: unknown;
}

/**
 * The store's cell over the hub key: reads pass the hub's value through (the store reads either
 * point form); writes, which the store makes with its own documents, go out as the renderer's.
 */
export function rendererCell(handle: ValueHandle): MarkupCell {
  return {
    get value(): unknown {
      return handle.value;
    },
    set value(next: unknown) {
      handle.value = rendererDocument(next as MarkupDoc);
    },
  };
}

const VK_Y = 0x59;
const VK_Z = 0x5a;

/**
 * What a viewport key ("native-key") does to the drawings: Ctrl+Z undoes, Ctrl+Y or Ctrl+Shift+Z
 * redoes, only while `active` (markup on, not walking); anything else is none of the drawings'.
 */
export function markupKeyAction(payload: unknown, active: boolean): 'undo' | 'redo' | null {
  if (!active || !payload || typeof payload !== 'object') return null;
  const k = payload as Record<string, unknown>;
  if (k.ctrl !== true || k.alt === true) return null;
  if (k.vk === VK_Z) return k.shift === true ? 'redo' : 'undo';
  if (k.vk === VK_Y) return 'redo';
  return null;
}
