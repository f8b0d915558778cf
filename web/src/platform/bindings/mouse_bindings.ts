// The mouse bindings of the 3D view: per button and modifier state a drag action, per modifier
// state a wheel action. Named presets fill the whole table; a value from storage or another page
// is read entry by entry, so one unknown action falls back to the default preset's for that entry
// instead of spoiling the rest. Kept in local storage and the hub key `input.mouse` (the native
// renderer's camera reads the same value).

import { hubValue } from '../hub_keys';
import { readStoredJson, writeStored } from '../local_store';

export const MOUSE_BUTTONS = ['left', 'middle', 'right'] as const;
export const MODIFIER_STATES = ['none', 'shift', 'ctrl', 'ctrlShift'] as const;
export const DRAG_ACTIONS = ['orbit', 'pan', 'zoom', 'none'] as const;
export const WHEEL_ACTIONS = ['zoom', 'panV', 'panH', 'orbitH', 'orbitV', 'none'] as const;

export type MouseButton = (typeof MOUSE_BUTTONS)[number];
export type ModifierState = (typeof MODIFIER_STATES)[number];
export type DragAction = (typeof DRAG_ACTIONS)[number];
export type WheelAction = (typeof WHEEL_ACTIONS)[number];

export type PerModifier<T> = Record<ModifierState, T>;

export interface MouseBindings {
  /** A preset id, or "custom" once an entry was changed by hand. */
  preset: string;
  drag: Record<MouseButton, PerModifier<DragAction>>;
  wheel: PerModifier<WheelAction>;
}

export const MOUSE_STORAGE_KEY = 'norvel:mouse-bindings';
export const MOUSE_KEY = 'input.mouse';
export const CUSTOM_PRESET = 'custom';
export const DEFAULT_PRESET = 'quovix';

type Four<T> = readonly [T, T, T, T];

interface PresetRow {
  id: string;
  labelKey: string;
  left: Four<DragAction>;
  middle: Four<DragAction>;
  right: Four<DragAction>;
  wheel: Four<WheelAction>;
}

const NONE4: Four<DragAction> = ['none', 'none', 'none', 'none'];
const PAN4: Four<DragAction> = ['pan', 'pan', 'pan', 'pan'];
const ZOOM4: Four<WheelAction> = ['zoom', 'zoom', 'zoom', 'zoom'];

/** The presets, in the order a chooser lists them; the first is the default. */
export const MOUSE_PRESETS: readonly PresetRow[] = [
  {
    id: 'quovix',
    labelKey: 'controls.presetQuovix',
    left: ['orbit', 'pan', 'orbit', 'pan'],
    middle: PAN4,
    right: PAN4,
    wheel: ZOOM4,
  },
  {
    id: 'revit',
    labelKey: 'controls.presetRevit',
    left: NONE4,
    middle: ['pan', 'orbit', 'zoom', 'orbit'],
    right: NONE4,
    wheel: ZOOM4,
  },
  {
    id: 'navisworks',
    labelKey: 'controls.presetNavisworks',
    left: ['orbit', 'pan', 'zoom', 'pan'],
    middle: ['pan', 'orbit', 'zoom', 'orbit'],
    right: NONE4,
    wheel: ZOOM4,
  },
  {
    id: 'solidworks',
    labelKey: 'controls.presetSolidworks',
    left: NONE4,
    middle: ['orbit', 'zoom', 'pan', 'pan'],
    right: NONE4,
    wheel: ZOOM4,
  },
  {
    id: 'tekla',
    labelKey: 'controls.presetTekla',
    left: NONE4,
    middle: ['pan', 'pan', 'orbit', 'zoom'],
    right: NONE4,
    wheel: ZOOM4,
  },
  {
    id: 'blender',
    labelKey: 'controls.presetBlender',
    left: NONE4,
    middle: ['orbit', 'pan', 'zoom', 'pan'],
    right: NONE4,
    wheel: ['zoom', 'panV', 'panH', 'zoom'],
  },
];

function perModifier<T>(row: Four<T>): PerModifier<T> {
  return { none: row[0], shift: row[1], ctrl: row[2], ctrlShift: row[3] };
}

/** The whole table of a preset; an unknown id gives the default preset's table under that id. */
export function presetBindings(id: string): MouseBindings {
  const row = MOUSE_PRESETS.find((p) => p.id === id) ?? MOUSE_PRESETS[0]!;
  return {
    preset: id,
    drag: {
      left: perModifier(row.left),
      middle: perModifier(row.middle),
      right: perModifier(row.right),
    },
    wheel: perModifier(row.wheel),
  };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function pick<T extends string>(allowed: readonly T[], value: unknown, fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value)
    ? (value as T)
    : fallback;
}

/**
 * A stored or broadcast value as bindings: the default preset, with each allowed stored entry
 * taken over it; the stored preset id when it is a text, else "custom".
 */
export function normaliseMouseBindings(raw: unknown): MouseBindings {
  const out = presetBindings(DEFAULT_PRESET);
  if (!isRecord(raw)) return out;
  const drag = isRecord(raw.drag) ? raw.drag : {};
  const wheel = isRecord(raw.wheel) ? raw.wheel : {};
  for (const button of MOUSE_BUTTONS) {
    const stored = isRecord(drag[button]) ? (drag[button] as Record<string, unknown>) : {};
    for (const mod of MODIFIER_STATES)
      out.drag[button][mod] = pick(DRAG_ACTIONS, stored[mod], out.drag[button][mod]);
  }
  for (const mod of MODIFIER_STATES)
    out.wheel[mod] = pick(WHEEL_ACTIONS, wheel[mod], out.wheel[mod]);
  out.preset = typeof raw.preset === 'string' ? raw.preset : CUSTOM_PRESET;
  return out;
}

function mouseKey() {
  return hubValue<unknown>(MOUSE_KEY, normaliseMouseBindings(readStoredJson(MOUSE_STORAGE_KEY)));
}

/** The bindings in force in this page (reactive in views). */
export function mouseBindings(): MouseBindings {
  return normaliseMouseBindings(mouseKey().value);
}

/** Stores bindings in local storage and the hub. */
export function setMouseBindings(next: MouseBindings): void {
  const cleaned = normaliseMouseBindings(next);
  writeStored(MOUSE_STORAGE_KEY, JSON.stringify(cleaned));
  mouseKey().value = cleaned;
}

/** Switches to a preset's whole table. */
export function applyMousePreset(id: string): void {
  setMouseBindings(presetBindings(id));
}

/** Changes one drag entry; the bindings are no longer a preset's. */
export function setDragAction(button: MouseButton, mod: ModifierState, action: DragAction): void {
  const next = mouseBindings();
  next.drag[button][mod] = action;
  next.preset = CUSTOM_PRESET;
  setMouseBindings(next);
}

/** Changes one wheel entry; the bindings are no longer a preset's. */
export function setWheelAction(mod: ModifierState, action: WheelAction): void {
  const next = mouseBindings();
  next.wheel[mod] = action;
  next.preset = CUSTOM_PRESET;
  setMouseBindings(next);
}

/** The modifier state of a pointer or wheel event (Meta counts as Ctrl). */
export function modifierState(e: {
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}): ModifierState {
  const ctrl = e.ctrlKey === true || e.metaKey === true;
  const shift = e.shiftKey === true;
  if (ctrl) return shift ? 'ctrlShift' : 'ctrl';
  return shift ? 'shift' : 'none';
}
