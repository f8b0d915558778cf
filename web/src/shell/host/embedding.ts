// The page inside another page's frame: it says when it is ready, and takes files to open from
// its parent. The sample model is a later route, so asking for it says so.

import { hasBridge } from '../../platform/ipc';
import type { AppRoot } from './app_root';
import { DEFAULT_MODEL_NAME } from './app_root';

export const EMBED_VERSION = 1;
export const SAMPLE_NAME = 'Snowdon Towers Sample';

function fileOf(data: Record<string, unknown>): File | null {
  const name = typeof data.name === 'string' && data.name ? data.name : DEFAULT_MODEL_NAME;
  if (data.file instanceof File) return data.file;
  if (data.file instanceof Blob) return new File([data.file], name);
  if (data.buffer instanceof ArrayBuffer) return new File([data.buffer], name);
  if (ArrayBuffer.isView(data.buffer))
    return new File([data.buffer as Uint8Array<ArrayBuffer>], name);
  return null;
}

/** Answers the embedding page's messages; returns the removal. Only in a browser frame. */
export function installEmbedding(root: AppRoot, win: Window = window): () => void {
  if (hasBridge() || win.parent === win) return () => {};
  const onMessage = (e: MessageEvent): void => {
    if (e.source !== win.parent) return;
    const data = e.data as Record<string, unknown> | null;
    if (!data || typeof data !== 'object' || typeof data.type !== 'string') return;
    if (data.type === 'quovix:embed:open-file') {
      const file = fileOf(data);
      if (file) void root.open([{ kind: 'file', file }], data.add === true);
    } else if (data.type === 'quovix:embed:open-sample') {
      root.showNotice({ kind: 'not-available', values: { file: SAMPLE_NAME } });
    }
    // "quovix:embed:set-tool": the canvas tools take it once they are part of the page.
  };
  win.addEventListener('message', onMessage);
  win.parent.postMessage({ type: 'quovix:embed:ready', version: EMBED_VERSION }, '*');
  return () => win.removeEventListener('message', onMessage);
}

/** A `sample` query parameter asks for the sample model, a later route. */
export function openSampleFromQuery(root: AppRoot, search: string = window.location.search): void {
  if (new URLSearchParams(search).has('sample'))
    root.showNotice({ kind: 'not-available', values: { file: SAMPLE_NAME } });
}
