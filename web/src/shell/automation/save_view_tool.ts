// save_view from a tool host: the Views panel's page captures and stores the view (its viewer
// and its store are there), asked through the hub; this waits for its answer.

import { effect } from '@preact/signals';
import {
  SAVE_REPLY_KEY,
  SAVE_REQUEST_KEY,
  type SaveReply,
  type SaveRequest,
} from '../../panels/bcf/save_requests';
import type { ToolArgs, ToolResult } from '../../panels/assistant/executor';
import { hubValue } from '../../platform/hub_keys';
import { dockKey } from '../layout/panel_toggles';

export const SAVE_WAIT_MS = 30_000;
const NOTE = 'Saved to the Views panel; it exports as BCF for other BIM tools.';

let counter = 0;

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

export async function saveViewTool(args: ToolArgs, waitMs = SAVE_WAIT_MS): Promise<ToolResult> {
  const request: SaveRequest = {
    seq: Date.now() * 1000 + (counter++ % 1000),
    title: text(args.title),
    note: text(args.note),
  };
  const replies = hubValue<unknown>(SAVE_REPLY_KEY);
  const answered = new Promise<SaveReply | null>((resolve) => {
    let stop: (() => void) | null = null;
    const timer = setTimeout(() => {
      stop?.();
      resolve(null);
    }, waitMs);
    stop = effect(() => {
      const r = replies.value as SaveReply | null;
      if (!r || r.seq !== request.seq) return;
      clearTimeout(timer);
      queueMicrotask(() => stop?.());
      resolve(r);
    });
  });
  hubValue<unknown>(SAVE_REQUEST_KEY).value = request;
  const right = dockKey('right');
  if (right.value !== 'bcf') right.value = 'bcf';
  const reply = await answered;
  if (!reply) return { error: 'The viewer is not ready to capture a view.' };
  if ('error' in reply) return { error: reply.error };
  return { ok: true, id: reply.id, title: reply.title, totalViews: reply.totalViews, note: NOTE };
}
