// Which tools sit on each side rail, in which order, which one is open, and which plugin panels
// exist. The order and the plugin list are hub keys, so every web view of the native layout sees
// the same rails; the order and the open panels are also kept in local storage for the next run.
// Plugins are never stored: a plugin page is untrusted and must be connected again each run.

import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { hubKeysGeneration, hubValue } from '../../platform/hub_keys';
import { activeId, activeKey, DOCK_STORAGE_KEY } from '../../platform/dock/dock_state';
import type { Side } from '../../platform/dock/panel_width';

export type { Side };

export interface PanelDef {
  id: string;
  side: Side;
  titleKey: string;
  tabKey?: string;
  icon: string;
  pinned?: boolean;
  kind: 'builtin' | 'plugin';
  title?: string;
  tabLabel?: string;
  pluginId?: string;
  iframeUrl?: string;
}

const builtin = (
  id: string,
  side: Side,
  titleKey: string,
  tabKey: string | undefined,
  icon: string,
  pinned = false,
): PanelDef => ({
  id,
  side,
  titleKey,
  ...(tabKey ? { tabKey } : {}),
  icon,
  ...(pinned ? { pinned } : {}),
  kind: 'builtin',
});

export const BUILTIN_PANELS: readonly PanelDef[] = [
  builtin('tree', 'left', 'left.title', undefined, 'account_tree', true),
  builtin('properties', 'right', 'dock.properties', undefined, 'inventory_2', true),
  builtin('filter', 'left', 'filter.title', undefined, 'filter_alt'),
  builtin('structure', 'left', 'structure.title', 'structure.tab', 'edit_note'),
  builtin('labels', 'left', 'labels.title', 'labels.tab', 'label'),
  builtin('clash', 'left', 'clash.title', 'clash.tab', 'clash'),
  builtin('ai', 'left', 'dock.ai', 'dock.aiTab', 'sparkles'),
  builtin('associate', 'left', 'dock.associate', 'dock.associateTab', 'library_add'),
  builtin('color', 'right', 'dock.color', undefined, 'palette'),
  builtin('ids', 'right', 'dock.ids', 'dock.idsTab', 'shield_lock'),
  builtin('bcf', 'right', 'dock.bcf', 'dock.bcfTab', 'bookmark'),
  builtin('tables', 'right', 'dock.tables', 'dock.tablesTab', 'table'),
  builtin('compare', 'right', 'dock.compare', 'dock.compareTab', 'compare'),
  builtin('georef', 'right', 'dock.georef', 'dock.georefTab', 'map'),
  builtin('bsdd', 'left', 'dock.bsdd', 'dock.bsddTab', 'hub'),
  builtin('gdrive', 'left', 'dock.gdrive', 'dock.gdriveTab', 'folder_special'),
];

const ALIASES: Readonly<Record<string, string>> = {
  views: 'bcf',
  'bcf-viewer': 'bcf',
  excel: 'tables',
  'ifc-to-excel': 'tables',
  csv: 'tables',
  schedule: 'tables',
  schedules: 'tables',
  validator: 'ids',
  'ids-validator': 'ids',
  'clash-detection': 'clash',
  clashes: 'clash',
  diff: 'compare',
  'ifc-compare': 'compare',
  colorize: 'color',
  editor: 'structure',
  'structure-editor': 'structure',
  assign: 'associate',
  georeferencing: 'georef',
  location: 'georef',
  gis: 'georef',
  map: 'georef',
};

/** The side "tree" and "properties" never leave. */
const FIXED_SIDE: Readonly<Record<string, Side>> = { tree: 'left', properties: 'right' };
const PINNED_FIRST: Readonly<Record<Side, string>> = { left: 'tree', right: 'properties' };

export const PLUGIN_PREFIX = 'plugin:';
export const ORDER_STORAGE_KEY = 'ifcviewer.dock.order';
export const PLACEMENTS_STORAGE_KEY = 'ifcviewer.dock.placements';
export const ENABLED_STORAGE_KEY = 'ifcviewer.dock.enabled';

export interface SideOrder {
  left: string[];
  right: string[];
}

/** An id as the registry knows it: aliases resolved, built-in ids compared trimmed and lower. */
export function canonicalId(id: string): string {
  const key = id.trim().toLowerCase();
  if (ALIASES[key]) return ALIASES[key];
  if (BUILTIN_PANELS.some((p) => p.id === key)) return key;
  return id.trim();
}

const builtinDef = (id: string): PanelDef | undefined => BUILTIN_PANELS.find((p) => p.id === id);

function textList(v: unknown): string[] {
  return Array.isArray(v)
    ? v.filter((x): x is string => typeof x === 'string' && x.trim() !== '')
    : [];
}

/**
 * A side order as the rails use it: ids through the aliases, each at most once (the first wins),
 * "tree" and "properties" only on their own side and first there when missing.
 */
export function normaliseOrder(raw: unknown): SideOrder {
  const r = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
  const seen = new Set<string>();
  const out: SideOrder = { left: [], right: [] };
  for (const side of ['left', 'right'] as const) {
    for (const given of textList(r[side])) {
      const id = canonicalId(given);
      const fixed = FIXED_SIDE[id];
      if (seen.has(id) || (fixed && fixed !== side)) continue;
      seen.add(id);
      out[side].push(id);
    }
  }
  for (const side of ['left', 'right'] as const) {
    const pinned = PINNED_FIRST[side];
    if (!out[side].includes(pinned)) out[side].unshift(pinned);
  }
  return out;
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readJson(storage: Storage | null, key: string): unknown {
  try {
    const text = storage?.getItem(key);
    return text ? (JSON.parse(text) as unknown) : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The stored side order: "ifcviewer.dock.order", else the older placements (id → side), else the
 * older list of enabled ids on their default sides; none when nothing usable is stored.
 */
export function storedOrder(storage: Storage | null = safeStorage()): SideOrder | null {
  const order = readJson(storage, ORDER_STORAGE_KEY);
  if (typeof order === 'object' && order !== null && !Array.isArray(order))
    return normaliseOrder(order);
  const placements = readJson(storage, PLACEMENTS_STORAGE_KEY);
  if (typeof placements === 'object' && placements !== null && !Array.isArray(placements)) {
    const out: SideOrder = { left: [], right: [] };
    for (const [id, side] of Object.entries(placements as Record<string, unknown>))
      if (side === 'left' || side === 'right') out[side].push(id);
    return normaliseOrder(out);
  }
  const enabled = textList(readJson(storage, ENABLED_STORAGE_KEY));
  if (enabled.length > 0) {
    const out: SideOrder = { left: [], right: [] };
    for (const given of enabled) {
      const def = builtinDef(canonicalId(given));
      if (def) out[def.side].push(def.id);
    }
    return normaliseOrder(out);
  }
  return null;
}

/** The plugin panels of a hub value; anything malformed is left out. */
export function parsePlugins(v: unknown): PanelDef[] {
  if (!Array.isArray(v)) return [];
  const out: PanelDef[] = [];
  for (const p of v as unknown[]) {
    if (typeof p !== 'object' || p === null) continue;
    const r = p as Record<string, unknown>;
    if (typeof r.id !== 'string' || !r.id.startsWith(PLUGIN_PREFIX)) continue;
    if (typeof r.iframeUrl !== 'string' || !isWebUrl(r.iframeUrl)) continue;
    out.push({
      id: r.id,
      side: r.side === 'left' ? 'left' : 'right',
      titleKey: 'dock.plugin',
      icon: typeof r.icon === 'string' ? r.icon : 'plug',
      kind: 'plugin',
      title: typeof r.title === 'string' ? r.title : r.id,
      ...(typeof r.tabLabel === 'string' ? { tabLabel: r.tabLabel } : {}),
      pluginId: typeof r.pluginId === 'string' ? r.pluginId : r.id,
      iframeUrl: r.iframeUrl,
    });
  }
  return out;
}

/** True for an absolute http or https address. */
export function isWebUrl(text: string): boolean {
  try {
    const u = new URL(text);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

// Handles follow the hub keys' generation, so a page torn down and booted again (tests) reads
// the new handles.
let orderGeneration = -1;
const orderHandle = () => {
  const generation = hubKeysGeneration.value;
  if (generation === orderGeneration) return hubValue<unknown>('dock.order');
  orderGeneration = generation;
  return hubValue<unknown>('dock.order', storedOrder() ?? undefined);
};
const pluginsHandle = () => {
  void hubKeysGeneration.value;
  return hubValue<unknown>('dock.plugins');
};
const activeHandle = (side: Side) => {
  void hubKeysGeneration.value;
  return activeKey(side);
};

/** The side order, normalised. */
export const sideOrder: ReadonlySignal<SideOrder> = computed(() =>
  normaliseOrder(orderHandle().value),
);
/** The plugin panels of this run. */
export const pluginPanels: ReadonlySignal<PanelDef[]> = computed(() =>
  parsePlugins(pluginsHandle().value),
);
/** The side the marketplace is open for, on this page; none when closed. */
export const marketplaceSide = signal<Side | null>(null);
/** The tab being dragged on a rail of this page. */
export const draggingTab = signal<string | null>(null);
/** True once a `tool` query has set the order for this page. */
export const urlPresetActive = signal(false);

/** A side's open panel id, reactive. */
export function activePanel(side: Side): string | null {
  return activeId(activeHandle(side).value);
}

/** Built-ins followed by the plugin panels. */
export function registry(): PanelDef[] {
  return [...BUILTIN_PANELS, ...pluginPanels.value];
}

/** The definition of an id or alias. */
export function definitionFor(id: string): PanelDef | null {
  const key = canonicalId(id);
  return registry().find((p) => p.id === key) ?? null;
}

/** The definitions a side lists, in its order. */
export function panelsFor(side: Side): PanelDef[] {
  const all = registry();
  return sideOrder.value[side].flatMap((id) => all.find((p) => p.id === id) ?? []);
}

/** Every panel the marketplace offers: all but the pinned two. */
export function availablePanels(): PanelDef[] {
  return registry().filter((p) => !p.pinned);
}

/** The side whose order holds the panel, or none. */
export function enabledSideOf(id: string): Side | null {
  const key = canonicalId(id);
  const order = sideOrder.value;
  return order.left.includes(key) ? 'left' : order.right.includes(key) ? 'right' : null;
}

/** The fixed side of "tree"/"properties", else where it is enabled, else its default side. */
export function sideOf(id: string): Side {
  const key = canonicalId(id);
  return FIXED_SIDE[key] ?? enabledSideOf(key) ?? definitionFor(key)?.side ?? 'left';
}

function writeOrder(next: SideOrder): void {
  const order = normaliseOrder(next);
  orderHandle().value = order;
  // A page whose order came from its address keeps the stored order for later runs untouched.
  if (urlPresetActive.peek()) return;
  try {
    safeStorage()?.setItem(ORDER_STORAGE_KEY, JSON.stringify(order));
  } catch {
    // Not stored: the order still holds for this run.
  }
}

function setSideActive(side: Side, id: string | null): void {
  activeHandle(side).value = id;
  if (urlPresetActive.peek()) return;
  try {
    const storage = safeStorage();
    // Plugins last for the run only, so an open plugin is not remembered either.
    if (id === null || id.startsWith(PLUGIN_PREFIX)) storage?.removeItem(DOCK_STORAGE_KEY[side]);
    else storage?.setItem(DOCK_STORAGE_KEY[side], id);
  } catch {
    // Not stored: the choice still holds for this run.
  }
}

const peekOrder = (): SideOrder => normaliseOrder(orderHandle().signal.peek());
const peekActive = (side: Side): string | null => activeId(activeHandle(side).signal.peek());

/** Puts the panel at the end of `side` (default: where it is, else its default side). */
export function enable(id: string, side?: Side): void {
  const key = canonicalId(id);
  if (!definitionFor(key)) return;
  const target = FIXED_SIDE[key] ?? side ?? sideOf(key);
  const other: Side = target === 'left' ? 'right' : 'left';
  if (peekActive(other) === key) setSideActive(other, null);
  const order = peekOrder();
  if (order[target].includes(key)) return;
  writeOrder({
    ...order,
    [other]: order[other].filter((x) => x !== key),
    [target]: [...order[target], key],
  } as SideOrder);
}

/** Takes a non-pinned panel off both rails, closing it first. */
export function disable(id: string): void {
  const key = canonicalId(id);
  if (FIXED_SIDE[key]) return;
  close(key);
  const order = peekOrder();
  writeOrder({
    left: order.left.filter((x) => x !== key),
    right: order.right.filter((x) => x !== key),
  });
}

/**
 * Moves a tab to `index` on `side` (default: the end). An index counted before the tab left its
 * place is one too high when it moves down within its own side, so it is reduced by one.
 */
export function moveTab(id: string, side: Side, index?: number): void {
  const key = canonicalId(id);
  const fixed = FIXED_SIDE[key];
  if (fixed && fixed !== side) return;
  const order = peekOrder();
  const from = order[side].indexOf(key);
  const openOn: Side | null =
    peekActive('left') === key ? 'left' : peekActive('right') === key ? 'right' : null;
  const next: SideOrder = {
    left: order.left.filter((x) => x !== key),
    right: order.right.filter((x) => x !== key),
  };
  let at = index ?? next[side].length;
  if (index !== undefined && from !== -1 && from < index) at -= 1;
  at = Math.max(0, Math.min(next[side].length, at));
  next[side].splice(at, 0, key);
  writeOrder(next);
  if (openOn !== null && openOn !== side) {
    setSideActive(openOn, null);
    setSideActive(side, key);
  }
}

/** Enables the panel (the pinned two stay where they are) and makes it its side's open panel. */
export function open(id: string, side?: Side): void {
  const key = canonicalId(id);
  if (!definitionFor(key)) return;
  if (!FIXED_SIDE[key]) enable(key, side);
  setSideActive(sideOf(key), key);
}

export function close(id: string): void {
  const key = canonicalId(id);
  for (const side of ['left', 'right'] as const)
    if (peekActive(side) === key) setSideActive(side, null);
}

export function closeSide(side: Side): void {
  setSideActive(side, null);
}

export function isOpen(id: string): boolean {
  const key = canonicalId(id);
  return peekActive('left') === key || peekActive('right') === key;
}

export function toggle(id: string): void {
  if (isOpen(id)) close(id);
  else open(id);
}

export interface PluginRegistration {
  id: string;
  pluginId?: string;
  side?: Side;
  title?: string;
  tabLabel?: string;
  icon?: string;
  iframeUrl: string;
  openImmediately?: boolean;
}

/** Adds (or replaces) a plugin panel for this run; gives its id, or none for a non-web URL. */
export function registerPluginPanel(p: PluginRegistration): string | null {
  if (typeof p?.id !== 'string' || p.id.trim() === '') return null;
  if (typeof p.iframeUrl !== 'string' || !isWebUrl(p.iframeUrl)) return null;
  const id = p.id.startsWith(PLUGIN_PREFIX) ? p.id : PLUGIN_PREFIX + p.id;
  const side: Side = p.side === 'left' ? 'left' : 'right';
  const def = {
    id,
    pluginId: typeof p.pluginId === 'string' ? p.pluginId : p.id,
    side,
    title: typeof p.title === 'string' && p.title !== '' ? p.title : p.id,
    ...(typeof p.tabLabel === 'string' ? { tabLabel: p.tabLabel } : {}),
    icon: typeof p.icon === 'string' ? p.icon : 'plug',
    iframeUrl: p.iframeUrl,
  };
  const rest = parsePlugins(pluginsHandle().signal.peek()).filter((x) => x.id !== id);
  pluginsHandle().value = [
    ...rest.map(({ id, pluginId, side, title, tabLabel, icon, iframeUrl }) => ({
      id,
      pluginId,
      side,
      title,
      ...(tabLabel !== undefined ? { tabLabel } : {}),
      icon,
      iframeUrl,
    })),
    def,
  ];
  if (p.openImmediately) open(id, side);
  return id;
}

export function unregisterPluginPanel(id: string): void {
  const key = id.startsWith(PLUGIN_PREFIX) ? id : PLUGIN_PREFIX + id;
  close(key);
  const order = peekOrder();
  if (order.left.includes(key) || order.right.includes(key))
    writeOrder({
      left: order.left.filter((x) => x !== key),
      right: order.right.filter((x) => x !== key),
    });
  const raw = pluginsHandle().signal.peek();
  if (Array.isArray(raw))
    pluginsHandle().value = raw.filter(
      (x) => !(typeof x === 'object' && x !== null && (x as { id?: unknown }).id === key),
    );
}

export function openMarketplace(side: Side = 'left'): void {
  marketplaceSide.value = side;
}

export function closeMarketplace(): void {
  marketplaceSide.value = null;
}

const PRESET_SKIP = new Set(['viewer', 'base', 'default']);

/**
 * Applies the `tool` (or `tools`) query: a comma-separated list of ids, each optionally followed
 * by ":left" or ":right". The order it gives holds for this page only; gives whether one applied.
 */
export function applyUrlToolPreset(search: string): boolean {
  const q = new URLSearchParams(search);
  const raw = q.get('tool') ?? q.get('tools');
  if (raw === null || raw.trim() === '') return false;
  const next: SideOrder = { left: [], right: [] };
  const first: Record<Side, string | null> = { left: null, right: null };
  const place = (key: string, side: Side): void => {
    if (next.left.includes(key) || next.right.includes(key)) return;
    next[side].push(key);
    first[side] ??= key;
  };
  for (const part of raw.split(',')) {
    const [given = '', sideText] = part.split(':');
    const key = canonicalId(given);
    if (PRESET_SKIP.has(key)) continue;
    const def = builtinDef(key) ?? pluginPanels.peek().find((p) => p.id === key);
    if (!def || def.pinned) continue;
    const s = sideText?.trim().toLowerCase();
    place(key, s === 'left' || s === 'right' ? s : def.side);
    if (key === 'tables' && !next.left.includes('filter') && !next.right.includes('filter'))
      next.left.push('filter');
  }
  if (next.left.length === 0 && next.right.length === 0) return false;
  urlPresetActive.value = true;
  writeOrder(next);
  for (const side of ['left', 'right'] as const)
    if (first[side] !== null) setSideActive(side, first[side]);
  return true;
}

/** Opens a panel by id or alias, on `side` when given; gives whether the id is a panel. */
export function openTool(id: string, side?: Side): boolean {
  if (typeof id !== 'string' || !definitionFor(id)) return false;
  open(id, side);
  return true;
}

/** The registry as other parts of the program reach it. */
export const dockRegistry = {
  sideOrder,
  pluginPanels,
  marketplaceSide,
  activePanel,
  registry,
  definitionFor,
  panelsFor,
  availablePanels,
  sideOf,
  enabledSideOf,
  enable,
  disable,
  moveTab,
  open,
  close,
  closeSide,
  toggle,
  isOpen,
  openTool,
  registerPluginPanel,
  unregisterPluginPanel,
  openMarketplace,
  closeMarketplace,
  applyUrlToolPreset,
};

/** `window.QuovixPlugins`: how a page embedding the viewer adds plugin panels. */
export interface QuovixPluginsApi {
  registerPanel(p: PluginRegistration): string | null;
  unregisterPanel(id: string): void;
}

declare global {
  interface Window {
    QuovixPlugins?: QuovixPluginsApi;
  }
}

/** Installs `window.QuovixPlugins`; gives the uninstall. */
export function installPluginApi(win: Window = window): () => void {
  const api: QuovixPluginsApi = {
    registerPanel: (p) => registerPluginPanel(p),
    unregisterPanel: (id) => unregisterPluginPanel(String(id)),
  };
  win.QuovixPlugins = api;
  return () => {
    if (win.QuovixPlugins === api) delete win.QuovixPlugins;
  };
}
