// Reading and writing archives without holding up the page: in a worker where the page can start
// one, in the page otherwise (tests, or a page that refuses workers). Same project or bytes, same
// warnings, same errors either way. Byte arrays move between the two rather than being copied.

import { decodeDataUrl, imageKind } from './data_url';
import { lazySnapshot, readBcfArchive, type ReadOptions } from './reader';
import type { BcfProject, BcfTopic, BcfViewpoint } from './types';
import { writeBcfArchive, type WriteOptions } from './writer';

export type ArchiveRequest =
  { kind: 'read'; bytes: Uint8Array } | { kind: 'write'; project: BcfProject };

export type ArchiveReply =
  | { ok: true; project: BcfProject; warnings: string[] }
  | { ok: true; bytes: Uint8Array; warnings: string[] }
  | { ok: false; error: string; warnings: string[] };

/** What the worker answers a request with. */
export function workerReply(request: ArchiveRequest): ArchiveReply {
  const warnings: string[] = [];
  const warn = (m: string) => void warnings.push(m);
  try {
    if (request.kind === 'write')
      return { ok: true, bytes: writeBcfArchive(request.project, { warn }), warnings };
    // Without the snapshot URLs: tens of megabytes of text would be copied into the page in one
    // go, where the page builds each one when it is asked for.
    const project = readBcfArchive(request.bytes, { warn, snapshots: false });
    return { ok: true, project, warnings };
  } catch (err) {
    return { ok: false, error: err instanceof Error ? err.message : String(err), warnings };
  }
}

/** The buffers of the project's bytes, each once. */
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

/** What the worker moves back to the page. */
export function answerTransfers(reply: ArchiveReply): ArrayBuffer[] {
  if (!reply.ok) return [];
  if ('bytes' in reply) return [reply.bytes.buffer as ArrayBuffer];
  return replyTransfers(reply.project);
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
    return new Worker(new URL('./archive_worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

/** Resolves with the reply, or null when the worker could not run at all. */
function inWorker(request: ArchiveRequest, transfer: ArrayBuffer[]): Promise<ArchiveReply | null> {
  const worker = startWorker();
  if (!worker) return Promise.resolve(null);
  return new Promise((resolve) => {
    const done = (reply: ArchiveReply | null) => {
      worker.terminate();
      resolve(reply);
    };
    worker.onmessage = (event: MessageEvent<ArchiveReply>) => done(event.data);
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault();
      done(null);
    };
    worker.onmessageerror = () => done(null);
    worker.postMessage(request, transfer);
  });
}

function settle(reply: ArchiveReply, warn: ((m: string) => void) | undefined): void {
  const say = warn ?? ((m: string) => console.warn(`[bcf] ${m}`));
  for (const w of reply.warnings) say(w);
  if (!reply.ok) throw new Error(reply.error);
}

/** `readBcfArchive` off the page's thread where it can be. */
export async function readBcfArchiveAsync(
  bytes: Uint8Array,
  options: ReadOptions = {},
): Promise<BcfProject> {
  // A copy goes over: the caller keeps its bytes.
  const copy = bytes.slice();
  const reply = await inWorker({ kind: 'read', bytes: copy }, [copy.buffer]);
  if (!reply) return readBcfArchive(bytes, options);
  settle(reply, options.warn);
  if (!('project' in reply)) throw new Error('BCF worker answered a read with bytes');
  if (options.snapshots ?? true) withSnapshots(reply.project);
  return reply.project;
}

/** Longest stretch the page spends on an archive before it gives other work a turn. */
export const SLICE_MS = 20;

const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * The project as the worker takes it: snapshot URLs decoded to bytes here, a slice at a time,
 * so that megabytes of text are not copied in one go; the caller's own byte arrays are copied,
 * since what goes over moves.
 */
async function forWorker(
  project: BcfProject,
): Promise<{ project: BcfProject; moved: ArrayBuffer[] }> {
  const moved: ArrayBuffer[] = [];
  const topics = new Map<string, BcfTopic>();
  let start = performance.now();
  for (const [guid, topic] of project.topics) {
    const viewpoints: BcfViewpoint[] = [];
    for (const vp of topic.viewpoints) {
      let data: Uint8Array | undefined = vp.snapshotData?.length
        ? vp.snapshotData.slice()
        : undefined;
      if (!data && vp.snapshot) data = decodeDataUrl(vp.snapshot)?.bytes;
      if (data) {
        moved.push(data.buffer as ArrayBuffer);
        // A URL that did not decode stays, so the writer warns about it as it always does.
        const { snapshot: _url, ...rest } = vp;
        viewpoints.push({ ...rest, snapshotData: data });
      } else viewpoints.push(vp);
      if (performance.now() - start >= SLICE_MS) {
        await turn();
        start = performance.now();
      }
    }
    topics.set(guid, { ...topic, viewpoints });
  }
  return { project: { ...project, topics }, moved };
}

/** `writeBcfArchive` off the page's thread where it can be. */
export async function writeBcfArchiveAsync(
  project: BcfProject,
  options: WriteOptions = {},
): Promise<Uint8Array> {
  if (typeof Worker === 'undefined') return writeBcfArchive(project, options);
  const sent = await forWorker(project);
  const reply = await inWorker({ kind: 'write', project: sent.project }, sent.moved);
  if (!reply) return writeBcfArchive(project, options);
  settle(reply, options.warn ?? ((m: string) => console.warn(m)));
  if (!('bytes' in reply)) throw new Error('BCF worker answered a write with a project');
  return reply.bytes;
}
