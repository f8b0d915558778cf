// The viewer's side of a plugin frame's messages. A plugin page is untrusted: only its own
// frame's window is listened to, only small well-formed requests are answered, and the answers
// carry ids, names, formats and tags, never paths, file bytes or properties.

import { effect } from '@preact/signals';
import { selectedIds, selection } from '../../data/stores/selection';
import { pageModels } from '../../data/sync/models';
import { openTool } from './registry';

export const SELECTION_CHANGED = 'quovix:host:selection-changed';
export const HOST_RESPONSE = 'quovix:host:response';
export const GET_SELECTION = 'quovix:plugin:get-selection';
export const GET_MODELS = 'quovix:plugin:get-models';
export const OPEN_TOOL = 'quovix:plugin:open-tool';
export const MAX_REQUEST_ID = 64;

export interface SelectionPayload {
  selectedId: number | null;
  multiIds: number[];
}

export interface ModelSummary {
  id: string;
  name: string;
  format: string;
  tag: string | null;
}

/** What a plugin may learn and do, behind the message checks. */
export interface PluginHostContext {
  selection(): SelectionPayload;
  models(): ModelSummary[];
  openTool(id: string): boolean;
}

export interface HostReply {
  type: typeof HOST_RESPONSE;
  requestId: string;
  payload: unknown;
}

/**
 * The answer to one message from a plugin frame (already known to come from it), or none.
 * Requests that are answered need a text `requestId` of at most 64 characters; any other message
 * may carry none, but a malformed one is refused all the same.
 */
export function answerPluginMessage(data: unknown, ctx: PluginHostContext): HostReply | null {
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return null;
  const m = data as Record<string, unknown>;
  if (typeof m.type !== 'string') return null;
  const rid = m.requestId;
  if (rid !== undefined && (typeof rid !== 'string' || rid.length > MAX_REQUEST_ID)) return null;
  switch (m.type) {
    case GET_SELECTION:
      if (typeof rid !== 'string') return null;
      return { type: HOST_RESPONSE, requestId: rid, payload: ctx.selection() };
    case GET_MODELS:
      if (typeof rid !== 'string') return null;
      return { type: HOST_RESPONSE, requestId: rid, payload: { models: ctx.models() } };
    case OPEN_TOOL:
      if (typeof m.toolId === 'string') ctx.openTool(m.toolId);
      return null;
    default:
      return null;
  }
}

/** The page's selection as a plugin sees it. */
export function currentSelection(): SelectionPayload {
  const s = selection.peek();
  return { selectedId: s.selectedId, multiIds: selectedIds(s) };
}

/** The page's models as a plugin sees them: id, name, format and tag only. */
export function modelSummaries(): ModelSummary[] {
  return pageModels.peek().map((m) => ({
    id: m.id,
    name: m.name,
    format: m.format,
    tag: m.modelTag === '' ? null : m.modelTag,
  }));
}

export const PAGE_PLUGIN_CONTEXT: PluginHostContext = {
  selection: currentSelection,
  models: modelSummaries,
  // Plugins open only the registry's panels; an unknown id does nothing.
  openTool: (id) => openTool(id),
};

/**
 * Serves one plugin frame: the selection on every load of the frame and on every change, and the
 * answers to its requests, each sent to that frame's window only. Gives the stop.
 */
export function servePluginFrame(
  frame: HTMLIFrameElement,
  ctx: PluginHostContext = PAGE_PLUGIN_CONTEXT,
  win: Window = window,
): () => void {
  // A sandboxed frame has an opaque origin, so no target origin but "*" reaches it; the message
  // goes to this frame's window object alone all the same.
  const post = (message: unknown): void => frame.contentWindow?.postMessage(message, '*');
  const sendSelection = (): void => post({ type: SELECTION_CHANGED, ...ctx.selection() });
  const onMessage = (e: MessageEvent): void => {
    if (e.source === null || e.source !== frame.contentWindow) return;
    const reply = answerPluginMessage(e.data, ctx);
    if (reply) (e.source as Window).postMessage(reply, '*');
  };
  win.addEventListener('message', onMessage);
  frame.addEventListener('load', sendSelection);
  let first = true;
  const stopSelection = effect(() => {
    void selection.value;
    if (first) {
      first = false;
      return;
    }
    sendSelection();
  });
  return () => {
    stopSelection();
    frame.removeEventListener('load', sendSelection);
    win.removeEventListener('message', onMessage);
  };
}
