// The tool host of the main web viewer (web viewer mode in the desktop): the catalogue with the
// viewer's own open_file, 48 tools. The viewer operations not wired here answer through the
// executor's stand-ins.

import {
  executeTool,
  STAND_IN_SERVICES,
  type ToolArgs,
  type ToolServices,
  type ToolViewer,
} from '../../panels/assistant/executor';
import { installPageTools, pageTools } from '../../panels/assistant/relay_session';
import type { Json } from '../../panels/assistant/schema';
import { errorText, hasBridge } from '../../platform/ipc';
import { installToolHost, type ExtraTool } from './host';
import { idsServices } from './ids_services';
import { dataServices, matchRules } from './page_data';

export interface WebModels {
  (): readonly { id: string; name: string }[];
}

export function webOpenFile(models: WebModels): ExtraTool {
  return {
    name: 'open_file',
    description:
      'Open a model from a path on THIS computer (.ifc, .ifczip, .ifcx, or a federation setup). Replaces the open models.',
    parameters: {
      type: 'object',
      properties: {
        path: { type: 'string', description: 'Absolute file path' },
        paths: { type: 'array', items: { type: 'string' } },
      },
    },
    run: async (args) => {
      const paths = (Array.isArray(args.paths) ? args.paths : [])
        .concat(args.path === undefined ? [] : [args.path])
        .filter((p): p is string => typeof p === 'string' && p.trim() !== '');
      if (paths.length === 0) return { error: 'Pass path or paths.' };
      const open = window.__quovixOpenPaths;
      if (typeof open !== 'function') return { error: 'The viewer is not ready to open files.' };
      open(paths);
      return { ok: true, models: models().map((m) => ({ id: m.id, name: m.name })) as Json[] };
    },
  };
}

/** Installs the web viewer's host: the control server's inside the desktop, the relay's in a
 *  browser (which has no control server); the stop operation. */
export function startWebToolHost(models: WebModels): () => void {
  const data = dataServices();
  const services: ToolServices = {
    ...STAND_IN_SERVICES,
    ...data,
    ...idsServices(),
    modelCount: () => models().length,
    match: matchRules,
    tools: { ...STAND_IN_SERVICES.tools, ...data.tools },
  };
  if (!hasBridge()) {
    const viewer: ToolViewer = {};
    installPageTools(viewer, (name, args, v) =>
      executeTool(name, args as ToolArgs, v as ToolViewer, services),
    );
    return () => {
      pageTools.value = null;
    };
  }
  let stop: (() => void) | null = null;
  let stopped = false;
  installToolHost({}, [webOpenFile(models)], services)
    .then((s) => {
      if (stopped) s();
      else stop = s;
    })
    .catch((err: unknown) => console.warn(`[automation] host not installed: ${errorText(err)}`));
  return () => {
    stopped = true;
    stop?.();
  };
}
