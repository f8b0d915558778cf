// What the automation tools reach of the browser build's own side panels: the clash panel's page
// store on the page's engine, the page's saved views, and a request that brings a panel's tab up.

import { signal } from '@preact/signals';
import { clashStore } from '../../panels/clash/ClashMount';
import { saveIntoStore } from '../../panels/bcf/save_requests';
import { ViewsStore } from '../../panels/bcf/views_store';
import type { ToolArgs, ToolResult } from '../../panels/assistant/executor';
import { sideOf, type ClashDeps } from '../automation/clash_tool';
import { toolsCanvas } from './BrowserClash';
import type { CanvasTools } from './canvas_tools';
import { browserClashRunHost } from './clash_host';

/** The side panel a tool asked for, with a counter so the same panel can be asked again. */
export const browserPanelRequest = signal<{ panel: string; seq: number } | null>(null);

export function requestBrowserPanel(panel: string): void {
  browserPanelRequest.value = { panel, seq: (browserPanelRequest.peek()?.seq ?? 0) + 1 };
}

// The page's saved views live in its local storage, for the whole page.
let views: ViewsStore | null = null;

export function browserViewsStore(): ViewsStore {
  views ??= new ViewsStore();
  return views;
}

/** run_clash on the page: the clash panel's store, run on the drawn scene. */
export function browserClashDeps(tools: () => CanvasTools | null): ClashDeps {
  return {
    store: clashStore,
    host: () => browserClashRunHost(toolsCanvas(tools)),
    open: () => requestBrowserPanel('clash'),
    side: sideOf,
  };
}

const NOTE = 'Saved to the Views panel; it exports as BCF for other BIM tools.';
const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** save_view on the page: the canvas's view into the page's saved views, and their tab shown. */
export async function browserSaveView(
  args: ToolArgs,
  store: ViewsStore = browserViewsStore(),
): Promise<ToolResult> {
  const saved = await saveIntoStore(store, text(args.title), text(args.note));
  if ('error' in saved) return { error: saved.error };
  requestBrowserPanel('bcf');
  return { ok: true, ...saved, note: NOTE };
}
