// The marketplace's rules apart from its view: which cards a tab and a search keep, the custom
// plugin form's checks and ids, and where a card's preview picture comes from.

import { t } from '../../translations';
import { isWebUrl, type PanelDef } from './registry';

export type MarketTab = 'all' | 'tools' | 'plugins';

/** A card's title: the plugin's own, else its title key's text. */
export function panelTitle(p: PanelDef): string {
  return p.kind === 'plugin' ? (p.title ?? p.id) : t(p.titleKey);
}

/** A card's summary: the plugin's address, else the panel's summary text when there is one. */
export function panelSummary(p: PanelDef): string {
  if (p.kind === 'plugin') return p.iframeUrl ?? '';
  const key = `dock.summary.${p.id}`;
  const text = t(key);
  return text === key ? '' : text;
}

/** The cards a tab and a search keep, in registry order. */
export function marketCards(
  panels: readonly PanelDef[],
  tab: MarketTab,
  search: string,
): PanelDef[] {
  const needle = search.trim().toLowerCase();
  return panels.filter((p) => {
    if (tab === 'tools' && p.kind === 'plugin') return false;
    if (tab === 'plugins' && p.kind !== 'plugin') return false;
    if (needle === '') return true;
    return [panelTitle(p), panelSummary(p), p.id].some((s) => s.toLowerCase().includes(needle));
  });
}

/** A plugin name as an id part: lower-case words joined by single hyphens. */
export function pluginSlug(name: string, now: number): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug === '' ? `custom-${now}` : slug;
}

export interface CustomPlugin {
  id: string;
  pluginId: string;
  title: string;
  iframeUrl: string;
}

/** The custom plugin the form describes, or the text of what is wrong with it. */
export function customPlugin(
  name: string,
  url: string,
  now: number,
): { plugin: CustomPlugin } | { error: string } {
  const title = name.trim();
  const address = url.trim();
  if (title === '' || address === '') return { error: t('dock.marketplace.needBoth') };
  if (!isWebUrl(address)) return { error: t('dock.marketplace.needHttp') };
  const slug = pluginSlug(title, now);
  return {
    plugin: {
      id: `${slug}-${now.toString(36)}`,
      pluginId: `custom:${slug}`,
      title,
      iframeUrl: address,
    },
  };
}

/** The built-in ids the asset server has a preview picture of. */
export const PREVIEW_IDS: ReadonlySet<string> = new Set([
  'filter',
  'structure',
  'labels',
  'clash',
  'ai',
  'associate',
  'color',
  'ids',
  'bcf',
  'tables',
  'compare',
  'georef',
  'bsdd',
  'gdrive',
]);

/** Where the preview pictures are served from: a local override, else the build's; none here. */
export const PREVIEW_SERVER_SETTING = 'quovix.settings.previewAssets';

function buildPreviewServer(): string {
  const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env;
  return env?.VITE_QUOVIX_PREVIEW_ASSETS ?? '';
}

/** The preview server's address when it is an https address without credentials. */
export function previewServer(storage: Storage | null = safeStorage()): string | null {
  let text: string | null = null;
  try {
    text = storage?.getItem(PREVIEW_SERVER_SETTING) ?? null;
  } catch {
    text = null;
  }
  try {
    const url = new URL((text ?? buildPreviewServer()).trim());
    if (url.protocol !== 'https:' || url.username || url.password) return null;
    return url.href.replace(/\/+$/, '');
  } catch {
    return null;
  }
}

/** The preview picture of a panel, or none (the card draws its placeholder). */
export function previewUrl(p: PanelDef, storage: Storage | null = safeStorage()): string | null {
  if (p.kind !== 'builtin' || !PREVIEW_IDS.has(p.id)) return null;
  const base = previewServer(storage);
  return base === null ? null : `${base}/${encodeURIComponent(p.id)}.png`;
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
