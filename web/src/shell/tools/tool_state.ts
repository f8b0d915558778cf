// The canvas tools' shared state and actions. The state lives in hub keys, so the tool strip,
// the tool windows and the other strips all follow one value; the effects on the renderer go out
// as IPC commands. The synchronisers that turn the section and clip-box state into renderer
// commands, and the viewport's key events, run in the tools page only, so that each effect is
// sent once however many pages are open.

import { effect } from '@preact/signals';
import { showAll } from '../../data/stores/show_all';
import { postNotice } from '../../platform/features/notice/state';
import { t } from '../../translations';
import { hubIdSet, hubValue, NATIVE_TOOLS_DEFAULT } from '../../platform/hub_keys';
import { errorText, hasBridge, invoke, listen } from '../../platform/ipc';
import { sharedState } from '../../platform/shared_state';
import { capturingKeys, matchKey, type KeyLike } from '../../platform/bindings/key_bindings';
import { hiddenStore } from '../../data/stores/hidden';
import type { WalkSettings } from '../../platform/walk_record';

export type Axis = 'down' | 'front' | 'side';
export type Vec3 = [number, number, number];

export interface NativeTools {
  sectionEnabled: boolean;
  axis: Axis;
  position: number;
  flipped: boolean;
  arbitrary: boolean;
  normal: Vec3 | null;
  point: Vec3 | null;
  caps: boolean;
  clipEnabled: boolean;
  margin: number;
  refit: number;
  box?: { min: Vec3; max: Vec3 } | null;
  bcfRevision?: number | null;
}

export type { WalkSettings };
export { capturingKeys };

/** The markup tool's state; the page holds null until some view has written it. */
export interface MarkupState {
  enabled?: boolean;
  tool?: string | null;
  color?: string;
  size?: string;
  items?: { id: string }[];
  draft?: unknown;
  selectedId?: string | null;
  textEdit?: unknown;
}

export interface Selection {
  selectedId?: number | null;
  multi?: number[];
  groupIds?: number[];
}

export const TOOLS = ['section', 'clip', 'markup', 'grids', 'points', 'sun', 'walk'] as const;
export type Tool = (typeof TOOLS)[number];

export function isTool(v: unknown): v is Tool {
  return typeof v === 'string' && (TOOLS as readonly string[]).includes(v);
}

// Hub handles, fetched at use: a page torn down forgets them, and the next page makes new ones.
export const nativeTools = () => hubValue<NativeTools>('native.tools');
export const toolWindows = () => hubValue<Record<string, boolean> | null>('native.toolWindows');
export const navMode = () => hubValue<string>('native.navMode');
export const measureType = () => hubValue<string>('native.measureType');
export const projection = () => hubValue<string>('camera.projection');
export const walkState = () => hubValue<WalkSettings>('walk');
export const markupState = () => hubValue<MarkupState | null>('markup');
/**
 * Measuring is on while the renderer's navigation mode is a measuring one: the top bar's toggle
 * asks the renderer for that mode, and the renderer leaves it itself. Precise measuring is only
 * the switch that lets the renderer enter it (a remembered preference), so it never counts as
 * measuring on its own: the markup window would keep a "Measure" title and never close.
 */
export const measuring = (): boolean => {
  const mode = navMode().value;
  return typeof mode === 'string' && mode.startsWith('measure');
};
export const selectionState = () => hubValue<Selection | null>('selection');
export const filterGroups = () =>
  hubValue<{ key: string; ids: number[]; label: string }[] | null>('filter.groups');

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The tool state with every field the synchronisers read defaulted. */
export function toolsOf(v: unknown): NativeTools {
  return { ...NATIVE_TOOLS_DEFAULT, ...(isRecord(v) ? v : {}) } as NativeTools;
}

export function markupOn(): boolean {
  return markupState().value?.enabled === true;
}

export function walking(): boolean {
  return walkState().value?.active === true;
}

export function isOpen(tool: string): boolean {
  const w = toolWindows().value;
  return isRecord(w) && w[tool] === true;
}

/**
 * Runs a change of a shared record once the page holds the hub's copy: a record changed before
 * it arrived would replace what other views stored in it (the markup's shapes, the walk's
 * settings).
 */
export function whenHubReady(change: () => void): void {
  if (hasBridge()) sharedState.whenReady(change);
  else change();
}

/** Markup on or off; off also ends the drawing in progress and the selection of drawings. */
export function setMarkupEnabled(on: boolean): void {
  whenHubReady(() => {
    const m = markupState();
    const v = m.value ?? {};
    if ((v.enabled === true) === on) return;
    m.value = on
      ? { ...v, enabled: true }
      : { ...v, enabled: false, tool: null, draft: null, selectedId: null, textEdit: null };
  });
}

/** No drawing tool: clicks in the viewport go to the renderer's tool again. */
function clearMarkupTool(): void {
  whenHubReady(() => {
    const m = markupState();
    const v = m.value;
    if (v?.tool) m.value = { ...v, tool: null, draft: null };
  });
}

/** Sends one tool action to the renderer; measuring actions first switch the markup tool off. */
export function toolAction(action: string): Promise<void> {
  if (action === 'measure' || action.startsWith('measure_')) clearMarkupTool();
  // The navigation mode is the renderer's to publish. A page that also wrote it could send a
  // stale mode after the renderer's: a late echo of the previous mode landing between the click
  // and the page's own write turned that write back into the old mode, and the mode stuck.
  return invoke('native_spike_tool', { action }).then(
    () => undefined,
    (err: unknown) => console.warn('[native-layout] tool command failed', action, err),
  );
}

// ---- Selection actions -------------------------------------------------------------------

function ids(v: unknown): number[] {
  return Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number') : [];
}

/** The multi-selection, else the selected element with its group. */
export function selectionTargets(): number[] {
  const s = selectionState().value;
  if (!isRecord(s)) return [];
  const multi = ids(s.multi);
  if (multi.length > 0) return multi;
  const out = typeof s.selectedId === 'number' ? [s.selectedId] : [];
  return [...new Set([...out, ...ids(s.groupIds)])];
}

function clearSelection(): void {
  selectionState().value = null;
}

export function hideSelection(): void {
  const targets = selectionTargets();
  if (targets.length === 0) return;
  const hidden = hubIdSet('hidden.ids');
  for (const id of targets) hidden.add(id);
  clearSelection();
}

export function xraySelection(): void {
  const targets = selectionTargets();
  if (targets.length === 0) return;
  const xray = hubIdSet('transparent.ids');
  if (targets.every((id) => xray.has(id))) for (const id of targets) xray.delete(id);
  else for (const id of targets) xray.add(id);
  clearSelection();
}

export function focusSelection(): void {
  const targets = selectionTargets();
  const focus = hubIdSet('focus.ids');
  const same = targets.length === focus.size && targets.every((id) => focus.has(id));
  if (targets.length === 0 || same) {
    focus.clear();
    return;
  }
  const wanted = new Set(targets);
  for (const id of [...focus]) if (!wanted.has(id)) focus.delete(id);
  for (const id of targets) focus.add(id);
  // The focus set now holds the elements, so the selection highlight would only hide them.
  clearSelection();
}

export const ISOLATE_GROUP = 'iso-sel';

export function isolateSelection(): void {
  const targets = selectionTargets();
  const groups = filterGroups();
  const current = Array.isArray(groups.value) ? groups.value : [];
  const mine = current.length === 1 && current[0]?.key === ISOLATE_GROUP ? current[0] : null;
  const same =
    mine !== null &&
    ids(mine.ids).length === targets.length &&
    targets.every((id) => mine.ids.includes(id));
  if (same) {
    groups.value = [];
    return;
  }
  if (targets.length === 0) return;
  const multi = ids(selectionState().value?.multi);
  const label =
    multi.length > 0 ? `${multi.length} ${t('right.elementsSelected')}` : t('canvas.selection');
  groups.value = [{ key: ISOLATE_GROUP, ids: targets, label }];
}

// The strip's "Show all" is the canvas's: hiding and isolation end, openings and spaces stay hidden.
export { showAll };

/** Drops every filter group; what the user hid stays hidden. */
export function clearFilters(): void {
  const groups = filterGroups();
  if (!Array.isArray(groups.value) || groups.value.length > 0) groups.value = [];
}

export function toggleProjection(): void {
  const p = projection();
  const next = p.value === 'orthographic' ? 'perspective' : 'orthographic';
  p.value = next;
  if (next === 'orthographic' && walking())
    walkState().value = { ...walkState().value, active: false };
}

/**
 * Walk mode, in perspective only: markup goes off, walking starts and its tool opens. While
 * walking, the button stops it when the walk window is open, and brings the window back when the
 * user had closed it and walked on.
 */
export function startWalk(): void {
  whenHubReady(() => {
    if (projection().value === 'orthographic') return;
    const w = walkState();
    if (w.value?.active) {
      if (isOpen('walk')) w.value = { ...w.value, active: false };
      else void openTool('walk');
      return;
    }
    setMarkupEnabled(false);
    w.value = { ...w.value, active: true };
    if (!isOpen('walk')) void openTool('walk');
  });
}

// ---- Markup ------------------------------------------------------------------------------

/** What the viewport's editing keys do while markup is on; the markup tool replaces them. */
export interface MarkupKeyActions {
  deleteSelected(): void;
  undo(): void;
  redo(): void;
}

function deleteSelectedItem(): void {
  const m = markupState();
  const v = m.value;
  if (!v || v.selectedId === null || v.selectedId === undefined) return;
  const items = Array.isArray(v.items) ? v.items : [];
  m.value = { ...v, items: items.filter((i) => i?.id !== v.selectedId), selectedId: null };
}

let markupKeys: MarkupKeyActions = {
  deleteSelected: deleteSelectedItem,
  // The undo history of drawings belongs to the markup tool; without it there is nothing to step.
  undo: () => {},
  redo: () => {},
};

export function setMarkupKeyActions(next: MarkupKeyActions): void {
  markupKeys = next;
}

/** Clears measurements and markup drawings. */
export function clearAnnotations(): void {
  const m = markupState();
  const v = m.value;
  if (v && Array.isArray(v.items) && v.items.length > 0)
    m.value = { ...v, items: [], selectedId: null, draft: null };
  void toolAction('clear_measure');
}

// ---- Key bindings ------------------------------------------------------------------------

export function runBindingAction(action: string): void {
  switch (action) {
    case 'hideSelection':
      return hideSelection();
    case 'showAll':
      return showAll();
    case 'clearFilters':
      return clearFilters();
    case 'clearAnnotations':
      return clearAnnotations();
    case 'isolateSelection':
      return isolateSelection();
    case 'xraySelection':
      return xraySelection();
    case 'focusSelection':
      return focusSelection();
    case 'zoomSelection':
      void toolAction('fit_selection');
      return;
    case 'fitAll':
      void toolAction('fit_all');
      return;
    case 'toggleProjection':
      return toggleProjection();
  }
  if (action.startsWith('view') && action.length > 4)
    void toolAction('view_' + action.slice(4).toLowerCase());
}

export interface NativeKey {
  vk: number;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

/** A viewport key as a key event: digits (also from the number pad) and letters only. */
export function keyEventOf(k: NativeKey): KeyLike | null {
  const { vk } = k;
  let code: string;
  let key: string;
  if (vk >= 0x30 && vk <= 0x39) {
    key = String(vk - 0x30);
    code = 'Digit' + key;
  } else if (vk >= 0x60 && vk <= 0x69) {
    key = String(vk - 0x60);
    code = 'Digit' + key;
  } else if (vk >= 0x41 && vk <= 0x5a) {
    const letter = String.fromCharCode(vk);
    code = 'Key' + letter;
    key = k.shift ? letter : letter.toLowerCase();
  } else if (vk === 0x20) {
    code = 'Space';
    key = ' ';
  } else {
    return null;
  }
  return { code, key, ctrlKey: k.ctrl, metaKey: false, altKey: k.alt, shiftKey: k.shift };
}

const VK_DELETE = 46;
const VK_Y = 0x59;
const VK_Z = 0x5a;

/** One "native-key" event: keys pressed while the viewport has the focus. */
export function handleNativeKey(payload: unknown): void {
  if (!isRecord(payload) || typeof payload.vk !== 'number') return;
  if (walking() || capturingKeys.value) return;
  const k: NativeKey = {
    vk: payload.vk,
    ctrl: payload.ctrl === true,
    shift: payload.shift === true,
    alt: payload.alt === true,
  };
  if (markupOn()) {
    if (k.vk === VK_DELETE) return markupKeys.deleteSelected();
    if (k.ctrl && k.vk === VK_Z) return k.shift ? markupKeys.redo() : markupKeys.undo();
    if (k.ctrl && k.vk === VK_Y) return markupKeys.redo();
  }
  const event = keyEventOf(k);
  if (!event) return;
  const action = matchKey(event);
  if (action) runBindingAction(action);
}

// ---- Opening tools -----------------------------------------------------------------------

export interface Anchor {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The attribute that marks a tool's button in the strip. */
export function anchorAttribute(tool: string): string {
  if (tool === 'sun') return 'data-sun-open';
  if (tool === 'grids') return 'data-native-grids-open';
  if (tool === 'points') return 'data-native-points-open';
  return 'data-native-' + tool;
}

// A rectangle without a size (a hidden button) cannot anchor a window: the native side refuses it.
function rectOf(el: Element | null): Anchor | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

/** The rectangle of the tool's button, else of the focused button. */
export function toolAnchor(tool: string, doc: Document = document): Anchor | null {
  const own = rectOf(doc.querySelector(`[${anchorAttribute(tool)}]`));
  if (own) return own;
  const focused = doc.activeElement;
  return focused && focused !== doc.body ? rectOf(focused) : null;
}

/** The anchors last sent per tool, with the window size they were taken at. */
const sentAnchors = new Map<string, string>();

function anchorKey(a: Anchor): string {
  return JSON.stringify([a.x, a.y, a.width, a.height, window.innerWidth, window.innerHeight]);
}

/** Writes the section and clip-box state: the key's own write when connected, else the hub's. */
export async function writeTools(value: NativeTools): Promise<void> {
  const key = nativeTools();
  if (sharedState.isConnected) key.value = value;
  else await invoke('shared_state_set', { key: 'native.tools', value });
}

/**
 * Switches the section or the clip box off; its window, open or not, closes itself once it sees
 * the tool off, whichever view ended it.
 */
export async function endTool(tool: 'section' | 'clip'): Promise<void> {
  const field = tool === 'section' ? 'sectionEnabled' : 'clipEnabled';
  const current = toolsOf(nativeTools().value);
  if (current[field]) await writeTools({ ...current, [field]: false });
}

/**
 * Opens (or, when open, closes) a tool's window below its button. Section and clip are switched
 * on with their window. A click while they are on ends them when their window is open; when the
 * user closed the window and left the tool cutting, the click brings the window back instead.
 */
export async function openTool(tool: Tool): Promise<void> {
  try {
    if (tool === 'section' || tool === 'clip') {
      const field = tool === 'section' ? 'sectionEnabled' : 'clipEnabled';
      const current = toolsOf(nativeTools().value);
      if (current[field] && isOpen(tool)) return await endTool(tool);
      if (current[field]) {
        const anchor = toolAnchor(tool);
        if (anchor) sentAnchors.set(tool, anchorKey(anchor));
        return void (await invoke(
          'native_tool_popup_toggle',
          anchor ? { tool, anchor } : { tool },
        ));
      }
      // The window starts from the state written first, switched on.
      await writeTools({ ...current, [field]: true });
      // A window still open while its tool was off is on its way out; it stays now.
      if (isOpen(tool)) return;
    }
    if (tool === 'grids') {
      const controls = hubValue<{ requested?: boolean; visible?: unknown } | null>(
        'native.grids.controls',
      );
      if (controls.value?.requested !== true)
        controls.value = { ...controls.value, requested: true };
    }
    const anchor = toolAnchor(tool);
    if (anchor) sentAnchors.set(tool, anchorKey(anchor));
    if (tool === 'grids') await invoke('native_grids_popup_toggle', { anchor: anchor ?? zero });
    else await invoke('native_tool_popup_toggle', anchor ? { tool, anchor } : { tool });
  } catch (err) {
    postNotice('Could not open ' + tool + ': ' + errorText(err));
  }
}

const zero: Anchor = { x: 0, y: 0, width: 0, height: 0 };

/** Re-sends the button rectangle of every open tool window but markup's that moved. */
export function refreshAnchors(doc: Document = document): void {
  const open = toolWindows().value;
  if (!isRecord(open)) return;
  for (const tool of TOOLS) {
    if (tool === 'markup' || open[tool] !== true) continue;
    const anchor = rectOf(doc.querySelector(`[${anchorAttribute(tool)}]`));
    if (!anchor) continue;
    const key = anchorKey(anchor);
    if (sentAnchors.get(tool) === key) continue;
    sentAnchors.set(tool, key);
    invoke('native_tool_popup_anchor', { tool, anchor }).catch((err: unknown) =>
      console.warn('[native-layout] tool anchor not sent', tool, err),
    );
  }
}

// ---- Synchronisers (tools page) ----------------------------------------------------------

const AXIS_NORMAL: Record<Axis, Vec3> = { down: [0, 0, 1], front: [0, 1, 0], side: [1, 0, 0] };

function isVec3(v: unknown): v is Vec3 {
  return Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === 'number' && isFinite(x));
}

export type RendererCall =
  | { cmd: 'native_spike_section'; args: { action: string } }
  | {
      cmd: 'native_spike_oriented_section';
      args: { normal: Vec3; point: Vec3 | null; caps: boolean; fraction: number; flip: boolean };
    }
  | { cmd: 'native_spike_clip_selection'; args: { margin: number; capture: boolean } }
  | { cmd: 'native_spike_clip_box'; args: { min: Vec3; max: Vec3 } };

/** The renderer command a section state asks for. */
export function sectionCommand(raw: unknown): RendererCall {
  const s = toolsOf(raw);
  if (s.sectionEnabled !== true)
    return { cmd: 'native_spike_section', args: { action: 'clear_plane' } };
  const arbitrary = s.arbitrary === true && isVec3(s.normal);
  const normal = arbitrary ? (s.normal as Vec3) : (AXIS_NORMAL[s.axis] ?? AXIS_NORMAL.down);
  const position = typeof s.position === 'number' && isFinite(s.position) ? s.position : 50;
  return {
    cmd: 'native_spike_oriented_section',
    args: {
      normal,
      point: arbitrary && isVec3(s.point) ? s.point : null,
      caps: s.caps !== false,
      fraction: position / 100,
      flip: s.flipped === true,
    },
  };
}

function send(call: RendererCall): void {
  (invoke as (c: string, a: unknown) => Promise<unknown>)(call.cmd, call.args).catch(
    (err: unknown) => console.warn(`[native-layout] ${call.cmd} was not applied`, err),
  );
}

/** The clip box's decisions, fed every tool state; it answers what to send, if anything. */
export class ClipSync {
  private last: string | null = null;
  private enabled = false;
  private fitted = false;
  private refit = 0;
  private margin = NaN;
  private bcfRevision: unknown = undefined;

  next(raw: unknown): RendererCall | null {
    const s = toolsOf(raw);
    const on = s.clipEnabled === true;
    const margin = typeof s.margin === 'number' && isFinite(s.margin) ? s.margin : 0.5;
    const refit = typeof s.refit === 'number' ? s.refit : 0;
    const box = isRecord(s.box) && isVec3(s.box.min) && isVec3(s.box.max) ? s.box : null;
    const key = JSON.stringify([on, margin, box, refit, s.bcfRevision ?? null]);
    if (key === this.last) return null;
    this.last = key;
    const wasOn = this.enabled;
    const refitRaised = refit > this.refit;
    const marginChanged = margin !== this.margin;
    this.enabled = on;
    this.refit = refit;
    this.margin = margin;
    if ((s.bcfRevision ?? undefined) !== this.bcfRevision) {
      // A restored saved view placed the box itself: only its on/off state is taken over.
      this.bcfRevision = s.bcfRevision ?? undefined;
      if (on) this.fitted = true;
      return null;
    }
    if (!on)
      return wasOn || marginChanged
        ? { cmd: 'native_spike_section', args: { action: 'clear_box' } }
        : null;
    if (box) return { cmd: 'native_spike_clip_box', args: { min: box.min, max: box.max } };
    if (!this.fitted || refitRaised) {
      this.fitted = true;
      return { cmd: 'native_spike_clip_selection', args: { margin, capture: true } };
    }
    return { cmd: 'native_spike_clip_selection', args: { margin, capture: false } };
  }
}

function installSectionSync(): () => void {
  let last = '';
  return effect(() => {
    const call = sectionCommand(nativeTools().value);
    const key = JSON.stringify(call);
    if (key === last) return;
    last = key;
    send(call);
  });
}

function installClipSync(): () => void {
  const clip = new ClipSync();
  return effect(() => {
    const call = clip.next(nativeTools().value);
    if (call) send(call);
  });
}

/** Markup and measuring: markup on leaves walking and chooses selection; either opens its window. */
function installMarkupEffects(): () => void {
  let wasMarkup = false;
  let wasMeasuring = false;
  return effect(() => {
    const m = markupState().value;
    const on = m?.enabled === true;
    const meas = measuring();
    const markupStarted = on && !wasMarkup;
    const measureStarted = meas && !wasMeasuring;
    const bothEnded = !on && !meas && (wasMarkup || wasMeasuring);
    wasMarkup = on;
    wasMeasuring = meas;
    if (markupStarted) {
      if (walking()) walkState().value = { ...walkState().value, active: false };
      void toolAction('select');
      if (!m?.tool) markupState().value = { ...m, tool: 'pen' };
    }
    if (markupStarted || measureStarted) {
      invoke('native_tool_window_open', { tool: 'markup' }).catch((err: unknown) =>
        postNotice('Could not open markup: ' + errorText(err)),
      );
    } else if (bothEnded) {
      invoke('native_tool_window_close', { tool: 'markup' }).catch((err: unknown) =>
        console.warn('[native-layout] markup window not closed', err),
      );
    }
  });
}

/**
 * The tools page's duties: the viewport's keys, and, once the replica holds the hub's values,
 * the section, clip-box and markup synchronisers. Returns the function that stops them.
 */
export function installToolsRole(): () => void {
  const stops: (() => void)[] = [listen('native-key', handleNativeKey)];
  const cancel = sharedState.whenReady(() => {
    stops.push(installSectionSync(), installClipSync(), installMarkupEffects());
  });
  sentAnchors.clear();
  return () => {
    cancel();
    for (const s of stops.splice(0)) s();
  };
}
