// Reading an archive without holding up the page: in a worker where the page can start one, in
// the page otherwise (tests, or a page that refuses workers). Same project, same warnings, same
// errors either way.

import { imageKind } from './data_url';
import { lazySnapshot, readBcfArchive, type ReadOptions } from './reader';
import type { BcfProject } from './types';

export interface ReadRequest {
  bytes: Uint8Array;
}

export type ReadReply =
  | { ok: true; project: BcfProject; warnings: string[] }
  | { ok: false; error: string; warnings: string[] };

/** What the worker answers a request with. */
export function workerReply(request: ReadRequest): ReadReply {
  const warnings: string[] = [];
  try {
    // Without the snapshot URLs: tens of megabytes of text would be copied into the page in one
    // go, where the page builds each one when it is asked for.
    const project = readBcfArchive(request.bytes, {
      warn: (m) => warnings.push(m),
      snapshots: false,
    });
    return { ok: true, project, warnings };
  } catch (err) {
    return { ok: false, error: err instanceof Error ? err.message : String(err), warnings };
  }
}

/** The buffers of the project's bytes, each once: they move to the page rather than copy. */
export function replyTransfers(project: BcfProject): ArrayBuffer[] {
  const out = new Set<ArrayBuffer>();
  const add = (b: Uint8Array | undefined) => {
    if (b && b.buffer instanceof ArrayBuffer) out.add(b.buffer);
  };
  for (const data of Object.values(project.files ?? {})) add(data);
  for (const topic of project.topics.values()) {
    for (const data of Object.values(topic.files ?? {})) add(data);
    for (const vp of topic.viewpoints) add(vp.snapshotData);
  }
  return [...out];
}

/** Gives a worker's project its snapshot URLs back, each built when first read. The media type
 * comes from the bytes; a snapshot that is neither PNG nor JPEG is never shown anyway. */
export function withSnapshots(project: BcfProject): BcfProject {
  for (const topic of project.topics.values())
    for (const vp of topic.viewpoints)
      if (vp.snapshotData) lazySnapshot(vp, vp.snapshotData, imageKind(vp.snapshotData) ?? 'png');
  return project;
}

function startWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./read_worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

/** Resolves with the reply, or null when the worker could not run at all. */
function inWorker(bytes: Uint8Array): Promise<ReadReply | null> {
  const worker = startWorker();
  if (!worker) return Promise.resolve(null);
  return new Promise((resolve) => {
    const done = (reply: ReadReply | null) => {
      worker.terminate();
      resolve(reply);
    };
    worker.onmessage = (event: MessageEvent<ReadReply>) => done(event.data);
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault();
      done(null);
    };
    worker.onmessageerror = () => done(null);
    // A copy goes over: the caller keeps its bytes.
    const request: ReadRequest = { bytes: bytes.slice() };
    worker.postMessage(request, [request.bytes.buffer as ArrayBuffer]);
  });
}

/** `readBcfArchive` off the page's thread where it can be. */
export async function readBcfArchiveAsync(
  bytes: Uint8Array,
  options: ReadOptions = {},
): Promise<BcfProject> {
  const reply = await inWorker(bytes);
  if (!reply) return readBcfArchive(bytes, options);
  const warn = options.warn ?? ((m: string) => console.warn(`[bcf] ${m}`));
  for (const w of reply.warnings) warn(w);
  if (!reply.ok) throw new Error(reply.error);
  if (options.snapshots ?? true) withSnapshots(reply.project);
  return reply.project;
}
