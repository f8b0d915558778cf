// What the pre-pass worker does, apart from the worker itself so that tests run it without one:
// it installs the shared bytes, lets the engine scan them (or take the index the process workers
// stitched), resolve units, frame and styles, and list the jobs, and streams the result to the
// page: the frame first, then the entity index, the jobs in chunks, and the summary.

import type { PrepassOptions } from './engine_abi';
import { EngineHolder, messageOf, type EngineFactory } from './engine_holder';
import type { HostToPrepassWorker, PrepassStreamEvent, PrepassWorkerToHost } from './pool_protocol';

export interface PrepassCoreDeps {
  post(message: PrepassWorkerToHost, transfer?: Transferable[]): void;
  engineFactory(init: { module?: WebAssembly.Module; url?: string }): Promise<EngineFactory>;
  warn?: (line: string) => void;
}

export class PrepassWorkerCore {
  private readonly deps: PrepassCoreDeps;
  private readonly holder: EngineHolder;
  private failed = false;

  constructor(deps: PrepassCoreDeps) {
    this.deps = deps;
    this.holder = new EngineHolder(deps.warn ?? ((line) => console.warn(line)));
  }

  async handle(message: HostToPrepassWorker): Promise<void> {
    if (this.failed) return;
    try {
      await this.dispatch(message);
    } catch (err) {
      this.failed = true;
      this.holder.discard();
      const reply: PrepassWorkerToHost = { type: 'error', message: messageOf(err) };
      const panic = (err as { panic?: { location: string; at: number } } | null)?.panic;
      if (panic) reply.panic = panic;
      this.deps.post(reply);
    }
  }

  private async dispatch(message: HostToPrepassWorker): Promise<void> {
    if (message.type === 'init') {
      this.holder.setFactory(await this.deps.engineFactory(message));
      this.deps.post({ type: 'ready' });
      return;
    }
    if (message.type !== 'prepass-streaming' && message.type !== 'prepass-streaming-sharded') {
      this.holder.apply(message);
      return;
    }
    const options: PrepassOptions = {};
    if (message.disabledTypes) options.disabledTypes = message.disabledTypes;
    if (message.skipTypeGeometry) options.skipTypeGeometry = true;
    if (message.type === 'prepass-streaming-sharded') options.entityIndex = message.entityIndex;
    this.deps.post({ type: 'prepass-progress', phase: 'scan' });
    this.holder.useSource(message.sharedBuffer);
    const engine = await this.holder.engine();
    const result = engine.prepass(options);
    this.holder.endSession();
    this.holder.discard();

    const send = (event: PrepassStreamEvent, transfer: Transferable[] = []): void =>
      this.deps.post({ type: 'prepass-stream', event }, transfer);
    send({ type: 'meta', meta: result.meta });
    const index = result.entityIndex;
    const columns: PrepassStreamEvent = {
      type: 'entity-index',
      ids: index.ids,
      starts: index.starts,
      lengths: index.lengths,
      oversizedIdCount: index.oversizedIdCount,
      malformedRecordCount: index.malformedRecordCount,
    };
    if (index.classes) columns.classes = index.classes;
    send(columns);
    this.deps.post({ type: 'prepass-progress', phase: 'jobs' });
    const total = Math.floor(result.jobs.length / 3);
    const chunk = Math.max(1, message.chunkSize);
    for (let first = 0; first < total; first += chunk) {
      const last = Math.min(total, first + chunk);
      const jobs = result.jobs.slice(first * 3, last * 3);
      const event: PrepassStreamEvent = { type: 'jobs', jobs };
      const transfer: Transferable[] = [jobs.buffer];
      if (result.affinity) {
        event.affinity = result.affinity.slice(first, last);
        transfer.push(event.affinity.buffer);
      }
      send(event, transfer);
    }
    send({ type: 'complete', totalJobs: total, omittedTypeRecords: result.omittedTypeRecords });
  }
}
