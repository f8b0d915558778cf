// The tool host of a desktop web view: registers this view's tool list with the program's
// automation server, runs each forwarded request (one at a time, in arrival order) and answers it.

import { TOOL_CATALOGUE } from '../../panels/assistant/catalogue';
import {
  executeTool,
  type ToolArgs,
  type ToolResult,
  type ToolServices,
  type ToolViewer,
} from '../../panels/assistant/executor';
import { lowerSchema, type Json } from '../../panels/assistant/schema';
import { errorText, invoke, listen } from '../../platform/ipc';

export const REQUEST_EVENT = 'automation://request';

export interface ExtraTool {
  name: string;
  description: string;
  /** Already in lower-case form. */
  parameters: Json;
  run(args: ToolArgs): Promise<ToolResult>;
}

export interface RegisteredTool {
  name: string;
  description: string;
  inputSchema: Json;
}

/** The catalogue less open_ifc_url and the names the extras take, lowered; then the extras. */
export function hostTools(extras: readonly ExtraTool[]): RegisteredTool[] {
  const taken = new Set(extras.map((e) => e.name));
  const tools = TOOL_CATALOGUE.filter((t) => t.name !== 'open_ifc_url' && !taken.has(t.name)).map(
    (t) => ({
      name: t.name,
      description: t.description,
      inputSchema: lowerSchema(t.parameters),
    }),
  );
  return [
    ...tools,
    ...extras.map((e) => ({ name: e.name, description: e.description, inputSchema: e.parameters })),
  ];
}

interface Request {
  id: number;
  tool: string;
  args?: Json;
}

function isRequest(payload: unknown): payload is Request {
  if (payload === null || typeof payload !== 'object') return false;
  const r = payload as { id?: unknown; tool?: unknown };
  return typeof r.id === 'number' && typeof r.tool === 'string';
}

let current: { stop: () => void } | null = null;

/** Installs this view's host, replacing one installed before; resolves to its stop operation. */
export async function installToolHost(
  viewer: ToolViewer,
  extras: readonly ExtraTool[] = [],
  services?: ToolServices,
): Promise<() => void> {
  current?.stop();
  const tools = hostTools(extras);
  const names = new Set(tools.map((t) => t.name));
  const byName = new Map(extras.map((e) => [e.name, e]));
  let queue: Promise<void> = Promise.resolve();

  const serve = async (request: Request): Promise<void> => {
    const args: ToolArgs =
      request.args !== undefined &&
      request.args !== null &&
      typeof request.args === 'object' &&
      !Array.isArray(request.args)
        ? (request.args as ToolArgs)
        : {};
    let reply: { id: number; ok: boolean; result?: Json; error?: string };
    try {
      if (!names.has(request.tool)) throw new Error(`Unknown tool: ${request.tool}`);
      const extra = byName.get(request.tool);
      const result = extra
        ? await extra.run(args)
        : await executeTool(request.tool, args, viewer, services);
      reply = { id: request.id, ok: true, result };
    } catch (err) {
      reply = { id: request.id, ok: false, error: errorText(err) };
    }
    try {
      await invoke('automation_reply', reply);
    } catch (err) {
      console.warn(`[automation] reply failed: ${errorText(err)}`);
    }
  };

  const unlisten = listen(REQUEST_EVENT, (payload) => {
    if (!isRequest(payload)) return;
    queue = queue.then(() => serve(payload));
  });
  const host = {
    stop: () => {
      unlisten();
      if (current === host) current = null;
    },
  };
  current = host;
  try {
    await invoke('automation_host_register', { tools: tools as unknown as Json });
  } catch (err) {
    console.warn(`[automation] host registration failed: ${errorText(err)}`);
  }
  return host.stop;
}
