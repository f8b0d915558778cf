// The keyboard shortcuts of the 3D view: a fixed table of actions with default chords, and the
// user's overrides of it. Only overrides are kept (an empty one means unassigned), in local
// storage and in the hub key `input.hotkeys`, so every web view matches keys alike and a later
// change of a default reaches users who never touched that action.

import { signal } from '@preact/signals';
import { hubValue } from '../hub_keys';
import { readStoredJson, writeStored } from '../local_store';
import { normalisedKey } from '../shortcuts';

/** True while the binding editor captures a key; the viewport's keys are ignored meanwhile. */
export const capturingKeys = signal(false);

export type KeyGroup = 'visibility' | 'annotations' | 'camera';

export interface KeyAction {
  readonly id: string;
  readonly labelKey: string;
  readonly group: KeyGroup;
  readonly chord: string;
}

/** The actions in match order: the first whose chord equals a key press wins. */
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

export const HOTKEYS_STORAGE_KEY = 'norvel:hotkeys';
export const HOTKEYS_KEY = 'input.hotkeys';

/** Action id → chord; "" means the action has no key. */
export type KeyOverrides = Readonly<Record<string, string>>;

const DEFAULTS = new Map(KEY_ACTIONS.map((a) => [a.id, a.chord]));

/** The key event fields a chord is built from (a DOM KeyboardEvent, or one made from a code). */
export interface KeyLike {
  code?: string;
  key?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

const MODIFIER_KEYS = new Set(['shift', 'control', 'alt', 'altgraph', 'meta', 'os', 'super']);
const MODIFIER_CODES = /^(Shift|Control|Alt|Meta|OS)(Left|Right)?$/;

/** The overrides a stored or broadcast value holds: known actions with text chords only. */
export function normaliseOverrides(raw: unknown): KeyOverrides {
  const out: Record<string, string> = {};
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return out;
  for (const [id, chord] of Object.entries(raw as Record<string, unknown>)) {
    if (DEFAULTS.has(id) && typeof chord === 'string' && chord !== DEFAULTS.get(id))
      out[id] = chord;
  }
  return out;
}

function hotkeys() {
  return hubValue<unknown>(HOTKEYS_KEY, normaliseOverrides(readStoredJson(HOTKEYS_STORAGE_KEY)));
}

/** The overrides in force in this page (reactive in views). */
export function keyOverrides(): KeyOverrides {
  return normaliseOverrides(hotkeys().value);
}

function store(next: Record<string, string>): void {
  const cleaned = normaliseOverrides(next);
  writeStored(HOTKEYS_STORAGE_KEY, JSON.stringify(cleaned));
  hotkeys().value = cleaned;
}

/**
 * The chord of a key press: "ctrl" (Ctrl or Meta), "alt", "shift" joined by "+", then the key by
 * its physical position, digits of either the digit row or the number pad as the digit. A press
 * of a modifier alone has none.
 */
export function chordOf(e: KeyLike): string | null {
  const code = e.code ?? '';
  let key: string;
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (digit) key = digit[1]!;
  else if (code === 'Space' || e.key === ' ') key = 'space';
  else key = normalisedKey({ code, key: e.key ?? '' });
  if (key === '' || MODIFIER_KEYS.has(key) || MODIFIER_CODES.test(code)) return null;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  parts.push(key);
  return parts.join('+');
}

/** A chord as the user reads it: "shift+h" shows as "Shift+H". */
export function chordLabel(chord: string): string {
  if (chord === '') return '';
  return chord
    .split('+')
    .map((part) => (part === '' ? '+' : part.charAt(0).toUpperCase() + part.slice(1)))
    .join('+');
}

/** The chord an action answers to now; "" when it has none. */
export function effectiveChord(id: string, overrides: KeyOverrides = keyOverrides()): string {
  return overrides[id] ?? DEFAULTS.get(id) ?? '';
}

/** The action a chord belongs to now, or null. */
export function actionForChord(
  chord: string,
  overrides: KeyOverrides = keyOverrides(),
): string | null {
  if (chord === '') return null;
  return KEY_ACTIONS.find((a) => effectiveChord(a.id, overrides) === chord)?.id ?? null;
}

/** The action a key press asks for, or null. */
export function matchKey(e: KeyLike, overrides: KeyOverrides = keyOverrides()): string | null {
  const chord = chordOf(e);
  return chord === null ? null : actionForChord(chord, overrides);
}

/** Gives the action this chord; returns the id of the action that lost it, if any. */
export function assign(id: string, chord: string): string | null {
  if (!DEFAULTS.has(id)) return null;
  const next: Record<string, string> = { ...keyOverrides() };
  const holder = actionForChord(chord, next);
  const lost = holder !== null && holder !== id ? holder : null;
  if (lost !== null) next[lost] = '';
  next[id] = chord;
  store(next);
  return lost;
}

/** Takes the action's key away. */
export function unassign(id: string): void {
  if (!DEFAULTS.has(id)) return;
  store({ ...keyOverrides(), [id]: '' });
}

/** Gives the action its default chord back, taking it from whichever action holds it now. */
export function resetOne(id: string): void {
  const chord = DEFAULTS.get(id);
  if (chord === undefined) return;
  const next: Record<string, string> = { ...keyOverrides() };
  delete next[id];
  const holder = KEY_ACTIONS.find((a) => a.id !== id && effectiveChord(a.id, next) === chord);
  if (holder) next[holder.id] = '';
  store(next);
}

/** Every action back to its default chord. */
export function resetAll(): void {
  store({});
}
