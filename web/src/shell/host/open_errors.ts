// The open-error notice: one kind at a time, with its title and body from the translations, an
// optional component message shown under the body, and the placeholders the body fills.

import { signal } from '@preact/signals';

export type OpenErrorKind =
  | 'too-large'
  | 'gpu-memory'
  | 'ifcx-overlay'
  | 'ifcx-layer-format'
  | 'scan-failed'
  | 'glb-failed'
  | 'ifczip-failed'
  | 'gdrive-auth'
  | 'gdrive-not-found'
  | 'gdrive-request'
  | 'memory-limit'
  | 'load-stalled'
  | 'not-available'
  | 'generic';

const KEYS: Record<OpenErrorKind, string> = {
  'too-large': 'tooLarge',
  'gpu-memory': 'gpuMemory',
  'ifcx-overlay': 'ifcxOverlay',
  'ifcx-layer-format': 'ifcxLayerFormat',
  'scan-failed': 'scanFailed',
  'glb-failed': 'glbFailed',
  'ifczip-failed': 'ifczipFailed',
  'gdrive-auth': 'gdriveAuth',
  'gdrive-not-found': 'gdriveNotFound',
  'gdrive-request': 'gdriveRequest',
  'memory-limit': 'memoryLimit',
  'load-stalled': 'loadStalled',
  'not-available': 'notAvailable',
  generic: 'generic',
};

/** Kinds whose failing component's message is shown under the body. */
const SHOWS_MESSAGE: ReadonlySet<OpenErrorKind> = new Set([
  'scan-failed',
  'glb-failed',
  'ifczip-failed',
  'generic',
]);

/** The figures of a batch stopped for memory. `free` is null when the amount is unknown. */
export interface MemoryLimitFigures {
  done: number;
  total: number;
  free: number | null;
  need: number;
  left: number;
}

export interface OpenErrorNotice {
  kind: OpenErrorKind;
  /** The failing component's message, shown as text. */
  message?: string;
  /** Placeholders of the body text. */
  values?: Record<string, string | number>;
}

export const openError = signal<OpenErrorNotice | null>(null);

export function titleKey(kind: OpenErrorKind): string {
  // Routes of later versions say so under the generic title.
  if (kind === 'not-available') return 'openError.genericTitle';
  return `openError.${KEYS[kind]}Title`;
}

export function bodyKey(notice: OpenErrorNotice): string {
  if (notice.kind === 'not-available') return 'openError.notAvailable';
  if (notice.kind === 'memory-limit' && notice.values?.free === undefined)
    return 'openError.memoryLimitWebBody';
  return `openError.${KEYS[notice.kind]}Body`;
}

export function showsMessage(kind: OpenErrorKind): boolean {
  return SHOWS_MESSAGE.has(kind);
}

/** The notice of a batch stopped before a model: GB with one decimal. */
export function memoryLimitNotice(f: MemoryLimitFigures): OpenErrorNotice {
  const gb = (bytes: number): string => (bytes / 2 ** 30).toFixed(1);
  const values: Record<string, string | number> = {
    done: f.done,
    total: f.total,
    need: gb(f.need),
    left: f.left,
  };
  if (f.free !== null) values.free = gb(f.free);
  return { kind: 'memory-limit', values };
}

const GPU_MEMORY =
  /createBuffer failed|too large for the implementation|mappedAtCreation|out of memory/i;
const TOO_LARGE = /allocation failed|array buffer length|invalid array length/i;

/** The notice kind of a failed load's error. */
export function classifyLoadError(err: unknown): 'gpu-memory' | 'too-large' | 'generic' {
  const message = err instanceof Error ? err.message : String(err);
  if (GPU_MEMORY.test(message)) return 'gpu-memory';
  const range = err instanceof RangeError || message.startsWith('RangeError');
  if (range && TOO_LARGE.test(message)) return 'too-large';
  return 'generic';
}
