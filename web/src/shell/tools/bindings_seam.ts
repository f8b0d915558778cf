// The key and mouse bindings as the tool strip and the settings editor use them. The shared
// binding stores live in shell/bindings/; until they are part of this tree, this file holds the
// same operations over the same hub keys, so that the strip's keys and the editor work, and it
// becomes a plain re-export of those stores when they are.

import { hubValue } from '../hub_keys';
import type { SharedValue } from '../shared_state';

export interface KeyAction {
  id: string;
  labelKey: string;
  group: 'visibility' | 'annotations' | 'camera';
  chord: string;
}

export const KEY_ACTIONS: readonly KeyAction[] = [
  { id: 'hideSelection', labelKey: 'controls.hkHide', group: 'visibility', chord: 'h' },
  { id: 'showAll', labelKey: 'controls.hkShowAll', group: 'visibility', chord: 'shift+h' },
  {
    id: 'clearFilters',
    labelKey: 'controls.hkClearFilters',
    group: 'visibility',
    chord: 'shift+i',
  },
  {
    id: 'clearAnnotations',
    labelKey: 'controls.hkClearAnnotations',
    group: 'annotations',
    chord: 'shift+m',
  },
  { id: 'isolateSelection', labelKey: 'controls.hkIsolate', group: 'visibility', chord: 'i' },
  { id: 'xraySelection', labelKey: 'controls.hkXray', group: 'visibility', chord: 'x' },
  { id: 'focusSelection', labelKey: 'controls.hkFocus', group: 'visibility', chord: 'shift+x' },
  { id: 'zoomSelection', labelKey: 'controls.hkZoomSelection', group: 'camera', chord: 'f' },
  { id: 'fitAll', labelKey: 'controls.hkFitAll', group: 'camera', chord: 'z' },
  { id: 'toggleProjection', labelKey: 'controls.hkProjection', group: 'camera', chord: 'o' },
  { id: 'viewTop', labelKey: 'controls.hkViewTop', group: 'camera', chord: '1' },
  { id: 'viewBottom', labelKey: 'controls.hkViewBottom', group: 'camera', chord: '2' },
  { id: 'viewFront', labelKey: 'controls.hkViewFront', group: 'camera', chord: '3' },
  { id: 'viewBack', labelKey: 'controls.hkViewBack', group: 'camera', chord: '4' },
  { id: 'viewLeft', labelKey: 'controls.hkViewLeft', group: 'camera', chord: '5' },
  { id: 'viewRight', labelKey: 'controls.hkViewRight', group: 'camera', chord: '6' },
];

/** The parts of a key event a chord is built from. */
export interface KeyLike {
  code: string;
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const HOTKEYS_STORAGE = 'norvel:hotkeys';
const MOUSE_STORAGE = 'norvel:mouse-bindings';

function readStored(key: string): unknown {
  try {
    const raw = window.localStorage.getItem(key);
    return raw === null ? null : (JSON.parse(raw) as unknown);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Without storage the bindings last for this run.
  }
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function storedOverrides(): Record<string, string> {
  const raw = readStored(HOTKEYS_STORAGE);
  const out: Record<string, string> = {};
  if (!isRecord(raw)) return out;
  for (const a of KEY_ACTIONS) {
    const v = raw[a.id];
    if (typeof v === 'string') out[a.id] = v;
  }
  return out;
}

function hotkeys(): SharedValue<Record<string, string> | null> {
  return hubValue<Record<string, string> | null>('input.hotkeys', storedOverrides());
}

function overrides(): Record<string, string> {
  const v = hotkeys().value;
  return isRecord(v) ? (v as Record<string, string>) : {};
}

function store(next: Record<string, string>): void {
  const kept: Record<string, string> = {};
  for (const a of KEY_ACTIONS) {
    const v = next[a.id];
    if (typeof v === 'string' && v !== a.chord) kept[a.id] = v;
  }
  writeStored(HOTKEYS_STORAGE, kept);
  hotkeys().value = kept;
}

/** The chord of a key event: modifiers in a fixed order, then the physical key; none for a modifier alone. */
export function chordOf(e: KeyLike): string | null {
  let key: string | null = null;
  const code = e.code;
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3).toLowerCase();
  else if (/^(Digit|Numpad)[0-9]$/.test(code)) key = code.slice(-1);
  else if (code === 'Space') key = 'space';
  if (key === null) return null;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  parts.push(key);
  return parts.join('+');
}

export function effectiveChord(id: string): string {
  const o = overrides();
  if (typeof o[id] === 'string') return o[id];
  return KEY_ACTIONS.find((a) => a.id === id)?.chord ?? '';
}

/** The first action whose chord the event makes. */
export function matchKey(e: KeyLike): string | null {
  const chord = chordOf(e);
  if (chord === null) return null;
  return KEY_ACTIONS.find((a) => effectiveChord(a.id) === chord)?.id ?? null;
}

/** Gives `id` the chord; the action that held it loses it and its id is returned. */
export function assign(id: string, chord: string): string | null {
  const next = { ...overrides() };
  const holder = KEY_ACTIONS.find((a) => a.id !== id && effectiveChord(a.id) === chord);
  if (holder) next[holder.id] = '';
  next[id] = chord;
  store(next);
  return holder?.id ?? null;
}

export function unassign(id: string): void {
  store({ ...overrides(), [id]: '' });
}

export function resetOne(id: string): void {
  const next = { ...overrides() };
  delete next[id];
  const chord = KEY_ACTIONS.find((a) => a.id === id)?.chord ?? '';
  const holder = KEY_ACTIONS.find((a) => a.id !== id && effectiveChord(a.id) === chord);
  if (holder && chord !== '') next[holder.id] = '';
  store(next);
}

export function resetAll(): void {
  store({});
}

/** Shown to the user with each part capitalised: "shift+h" as "Shift+H". */
export function chordLabel(chord: string): string {
  return chord
    .split('+')
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join('+');
}

// Mouse bindings: a preset, or a custom table of drag actions per button and modifier state.
export type Modifier = 'none' | 'shift' | 'ctrl' | 'ctrlShift';
export const MODIFIERS: readonly Modifier[] = ['none', 'shift', 'ctrl', 'ctrlShift'];
export const BUTTONS = ['left', 'middle', 'right'] as const;
export const DRAG_ACTIONS = ['orbit', 'pan', 'zoom', 'none'] as const;
export const WHEEL_ACTIONS = ['zoom', 'panV', 'panH', 'orbitH', 'orbitV', 'none'] as const;

type Four<T> = [T, T, T, T];
interface PresetRow {
  id: string;
  labelKey: string;
  left: Four<string>;
  middle: Four<string>;
  right: Four<string>;
  wheel: Four<string>;
}

const N4: Four<string> = ['none', 'none', 'none', 'none'];
const Z4: Four<string> = ['zoom', 'zoom', 'zoom', 'zoom'];
const P4: Four<string> = ['pan', 'pan', 'pan', 'pan'];

export const MOUSE_PRESETS: readonly PresetRow[] = [
  {
    id: 'quovix',
    labelKey: 'controls.presetQuovix',
    left: ['orbit', 'pan', 'orbit', 'pan'],
    middle: P4,
    right: P4,
    wheel: Z4,
  },
  {
    id: 'revit',
    labelKey: 'controls.presetRevit',
    left: N4,
    middle: ['pan', 'orbit', 'zoom', 'orbit'],
    right: N4,
    wheel: Z4,
  },
  {
    id: 'navisworks',
    labelKey: 'controls.presetNavisworks',
    left: ['orbit', 'pan', 'zoom', 'pan'],
    middle: ['pan', 'orbit', 'zoom', 'orbit'],
    right: N4,
    wheel: Z4,
  },
  {
    id: 'solidworks',
    labelKey: 'controls.presetSolidworks',
    left: N4,
    middle: ['orbit', 'zoom', 'pan', 'pan'],
    right: N4,
    wheel: Z4,
  },
  {
    id: 'tekla',
    labelKey: 'controls.presetTekla',
    left: N4,
    middle: ['pan', 'pan', 'orbit', 'zoom'],
    right: N4,
    wheel: Z4,
  },
  {
    id: 'blender',
    labelKey: 'controls.presetBlender',
    left: N4,
    middle: ['orbit', 'pan', 'zoom', 'pan'],
    right: N4,
    wheel: ['zoom', 'panV', 'panH', 'zoom'],
  },
];

export interface MouseBindings {
  preset: string;
  drag: Record<(typeof BUTTONS)[number], Record<Modifier, string>>;
  wheel: Record<Modifier, string>;
}

function row(values: Four<string>): Record<Modifier, string> {
  return { none: values[0], shift: values[1], ctrl: values[2], ctrlShift: values[3] };
}

export function presetBindings(id: string): MouseBindings {
  const p = MOUSE_PRESETS.find((x) => x.id === id) ?? (MOUSE_PRESETS[0] as PresetRow);
  return {
    preset: p.id,
    drag: { left: row(p.left), middle: row(p.middle), right: row(p.right) },
    wheel: row(p.wheel),
  };
}

function storedMouse(): MouseBindings {
  const out = presetBindings('quovix');
  const raw = readStored(MOUSE_STORAGE);
  if (!isRecord(raw)) return out;
  out.preset = typeof raw.preset === 'string' ? raw.preset : 'custom';
  const drag = isRecord(raw.drag) ? raw.drag : {};
  for (const b of BUTTONS) {
    const r = isRecord(drag[b]) ? drag[b] : {};
    for (const m of MODIFIERS) {
      const v = r[m];
      if (typeof v === 'string' && (DRAG_ACTIONS as readonly string[]).includes(v))
        out.drag[b][m] = v;
    }
  }
  const wheel = isRecord(raw.wheel) ? raw.wheel : {};
  for (const m of MODIFIERS) {
    const v = wheel[m];
    if (typeof v === 'string' && (WHEEL_ACTIONS as readonly string[]).includes(v)) out.wheel[m] = v;
  }
  return out;
}

export function mouseBindings(): SharedValue<MouseBindings> {
  return hubValue<MouseBindings>('input.mouse', storedMouse());
}

export function setMouseBindings(next: MouseBindings): void {
  writeStored(MOUSE_STORAGE, next);
  mouseBindings().value = next;
}
