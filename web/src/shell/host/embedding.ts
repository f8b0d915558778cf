// The page inside another page's frame: it says once that it is ready, takes files to open from
// its parent, opens the sample model and the tool panel the parent asks for.

import { hasBridge } from '../../platform/ipc';
import type { AppRoot } from './app_root';
import { DEFAULT_MODEL_NAME } from './app_root';
import { openDockTool } from './dock_tools';

export const EMBED_VERSION = 1;

/** What the embedding reaches besides the root: the sample's open and the dock's tools. */
export interface EmbedActions {
  /** Opens the sample model in place of the loaded ones. */
  openSample(): Promise<unknown>;
  /** Opens a tool panel by its id. */
  setTool(tool: string): void;
}

const DEFAULT_ACTIONS: EmbedActions = {
  openSample: async () => undefined,
  setTool: openDockTool,
};

// A window says it is ready once, however often the viewer is mounted in it.
const announced = new WeakSet<object>();

function fileOf(data: Record<string, unknown>): File | null {
  const name = typeof data.name === 'string' && data.name ? data.name : DEFAULT_MODEL_NAME;
  if (data.file instanceof File) return data.file;
  if (data.file instanceof Blob) return new File([data.file], name);
  if (data.buffer instanceof ArrayBuffer) return new File([data.buffer], name);
  if (ArrayBuffer.isView(data.buffer))
    return new File([data.buffer as Uint8Array<ArrayBuffer>], name);
  return null;
}

function toolOf(data: Record<string, unknown>): string | null {
  return typeof data.tool === 'string' && data.tool.trim() !== '' ? data.tool.trim() : null;
}

async function openSampleWithTool(actions: EmbedActions, tool: string | null): Promise<void> {
  try {
    await actions.openSample();
  } catch (err) {
    console.warn('[embed] the sample did not open', err);
  }
  if (tool) actions.setTool(tool);
}

/** Answers the embedding page's messages; returns the removal. Only in a browser frame. */
export function installEmbedding(
  root: AppRoot,
  win: Window = window,
  actions: EmbedActions = DEFAULT_ACTIONS,
): () => void {
  if (hasBridge() || win.parent === win) return () => {};
  const onMessage = (e: MessageEvent): void => {
    if (e.source !== win.parent) return;
    const data = e.data as Record<string, unknown> | null;
    if (!data || typeof data !== 'object' || typeof data.type !== 'string') return;
    if (data.type === 'quovix:embed:open-file') {
      const file = fileOf(data);
      if (file) void root.open([{ kind: 'file', file }], data.add === true);
    } else if (data.type === 'quovix:embed:open-sample') {
      void openSampleWithTool(actions, toolOf(data));
    } else if (data.type === 'quovix:embed:set-tool') {
      const tool = toolOf(data);
      if (tool) actions.setTool(tool);
    }
  };
  win.addEventListener('message', onMessage);
  if (!announced.has(win)) {
    announced.add(win);
    win.parent.postMessage({ type: 'quovix:embed:ready', version: EMBED_VERSION }, '*');
  }
  return () => win.removeEventListener('message', onMessage);
}

/** A `sample` query parameter opens the sample model (a `tool` beside it is the dock's). */
export function openSampleFromQuery(
  actions: EmbedActions,
  search: string = window.location.search,
): void {
  if (new URLSearchParams(search).has('sample')) void openSampleWithTool(actions, null);
}
