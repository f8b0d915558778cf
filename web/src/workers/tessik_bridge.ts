// How the page obtains the engine: the module is compiled once per location and shared by every
// consumer (the page's own thread and every worker get the same compiled module), and each
// consumer makes its own instance from it. A load that fails for a network reason is tried once
// more after 300 ms. A missing or unloadable engine, and an engine that traps while it starts,
// are broadcast as page events so that the shell can tell the user.

import {
  ENGINE_MODULE_URL,
  EngineCallError,
  type EngineInstance,
  type EngineSettings,
} from './engine_abi';
import { createEngineInstance, type EngineInstanceOptions } from './engine_instance';

export const ENGINE_UNRECOVERABLE_EVENT = 'quovix-engine-unrecoverable';
export const ENGINE_ASSET_FAILED_EVENT = 'quovix-engine-asset-failed';

/** The delay before the one retry of a load that failed for a network reason. */
export const ENGINE_LOAD_RETRY_MS = 300;

/** What the page events carry. */
export interface EngineEventDetail {
  caller: string;
  url: string;
  message: string;
}

/** An engine that trapped while starting: only a reload of the page can help. */
export class EngineUnrecoverableError extends Error {
  readonly unrecoverable = true;
  readonly caller: string;
  constructor(caller: string, cause: string) {
    super(
      `The geometry engine failed while starting (${caller}): ${cause}. Please reload the page.`,
    );
    this.name = 'EngineUnrecoverableError';
    this.caller = caller;
  }
}

export interface BridgeEnvironment {
  fetch?: (url: string) => Promise<Response>;
  /** Resolves after `ms` milliseconds. */
  sleep?: (ms: number) => Promise<void>;
  compile?: (bytes: BufferSource) => Promise<WebAssembly.Module>;
  /** Absent where the host has no streaming compilation. */
  compileStreaming?: ((source: Promise<Response>) => Promise<WebAssembly.Module>) | null;
  /** Delivers a page event; by default a CustomEvent on `window`, when there is one. */
  broadcast?: (name: string, detail: EngineEventDetail) => void;
  warn?: (line: string) => void;
  error?: (line: string) => void;
  /** Resolves a location against the page, so that two spellings of one share their module. */
  resolve?: (url: string) => string;
}

/** A load failure the retry is meant for: the file never arrived. */
function isNetworkFailure(message: string): boolean {
  return /status not ok|failed to fetch|network ?error|load failed/i.test(message);
}

/** Streaming compilation refused for the response's content type (the server's MIME setting). */
function isContentTypeRefusal(err: unknown): boolean {
  const message = err instanceof Error ? err.message : String(err);
  return err instanceof TypeError && /mime|content[- ]type/i.test(message);
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function defaultBroadcast(name: string, detail: EngineEventDetail): void {
  if (typeof window === 'undefined' || typeof CustomEvent === 'undefined') return;
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

function defaultResolve(url: string): string {
  try {
    const base = typeof location !== 'undefined' ? location.href : undefined;
    return base ? new URL(url, base).href : url;
  } catch {
    return url;
  }
}

export class TessikBridge {
  private readonly modules = new Map<string, Promise<WebAssembly.Module>>();
  private readonly loggedFailures = new Set<string>();
  private readonly env: Required<Omit<BridgeEnvironment, 'compileStreaming'>> & {
    compileStreaming: BridgeEnvironment['compileStreaming'];
  };

  constructor(env: BridgeEnvironment = {}) {
    const hasStreaming =
      typeof WebAssembly.compileStreaming === 'function' && typeof Response !== 'undefined';
    this.env = {
      fetch: env.fetch ?? ((url) => fetch(url)),
      sleep: env.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms))),
      compile: env.compile ?? ((bytes) => WebAssembly.compile(bytes)),
      compileStreaming:
        env.compileStreaming !== undefined
          ? env.compileStreaming
          : hasStreaming
            ? (source) => WebAssembly.compileStreaming(source)
            : null,
      broadcast: env.broadcast ?? defaultBroadcast,
      warn: env.warn ?? ((line) => console.warn(line)),
      error: env.error ?? ((line) => console.error(line)),
      resolve: env.resolve ?? defaultResolve,
    };
  }

  /**
   * The compiled engine module at `url`, compiled at most once per location and shared. The
   * failure names `caller`. A failed compile is forgotten (a later call tries again) but logged
   * only once per location.
   */
  compileEngineModule(
    caller: string,
    url: string = ENGINE_MODULE_URL,
  ): Promise<WebAssembly.Module> {
    const key = this.env.resolve(url);
    const known = this.modules.get(key);
    if (known) return known;
    const pending = this.load(caller, key).catch((err: unknown) => {
      this.modules.delete(key);
      if (!this.loggedFailures.has(key)) {
        this.loggedFailures.add(key);
        this.env.error(`[TessikBridge] the shared engine compile failed: ${messageOf(err)}`);
      }
      this.env.broadcast(ENGINE_ASSET_FAILED_EVENT, { caller, url: key, message: messageOf(err) });
      throw err;
    });
    this.modules.set(key, pending);
    return pending;
  }

  /**
   * A new engine instance with the settings applied. A trap while it starts raises
   * `EngineUnrecoverableError` and broadcasts it.
   */
  async createEngine(
    caller: string,
    settings: EngineSettings,
    options: EngineInstanceOptions & { url?: string } = {},
  ): Promise<EngineInstance> {
    const url = options.url ?? ENGINE_MODULE_URL;
    const module = await this.compileEngineModule(caller, url);
    const { url: _url, ...instanceOptions } = options;
    try {
      return await createEngineInstance(module, settings, instanceOptions);
    } catch (err) {
      if (err instanceof EngineCallError && err.trap) {
        const fatal = new EngineUnrecoverableError(caller, err.message);
        this.env.broadcast(ENGINE_UNRECOVERABLE_EVENT, {
          caller,
          url: this.env.resolve(url),
          message: fatal.message,
        });
        throw fatal;
      }
      throw err;
    }
  }

  private async load(caller: string, url: string): Promise<WebAssembly.Module> {
    let response: Response;
    try {
      response = await this.fetchOnce(url);
    } catch (first) {
      if (!isNetworkFailure(messageOf(first))) throw first;
      await this.env.sleep(ENGINE_LOAD_RETRY_MS);
      try {
        response = await this.fetchOnce(url);
      } catch (second) {
        throw new Error(`Failed to load the engine binary for ${caller}: ${messageOf(second)}`);
      }
    }
    try {
      return await this.compileResponse(response, url);
    } catch (err) {
      throw new Error(`Failed to compile the engine binary for ${caller}: ${messageOf(err)}`);
    }
  }

  private async fetchOnce(url: string): Promise<Response> {
    const response = await this.env.fetch(url);
    if (!response.ok) throw new Error(`status not ok (${response.status}) for ${url}`);
    return response;
  }

  private async compileResponse(response: Response, url: string): Promise<WebAssembly.Module> {
    const streaming = this.env.compileStreaming;
    if (streaming) {
      // The clone keeps the bytes for the fallback, should streaming be refused.
      const spare = response.clone();
      try {
        return await streaming(Promise.resolve(response));
      } catch (err) {
        if (!isContentTypeRefusal(err)) throw err;
        const type = spare.headers.get('content-type') ?? 'none';
        this.env.warn(
          `[TessikBridge] streaming compilation of ${url} refused (content type ${type}); compiling the bytes instead`,
        );
        return this.env.compile(await spare.arrayBuffer());
      }
    }
    return this.env.compile(await response.arrayBuffer());
  }
}

const shared = new TessikBridge();

/** The page's shared bridge: the engine module at `url`, compiled once per location. */
export function compileEngineModule(caller: string, url?: string): Promise<WebAssembly.Module> {
  return shared.compileEngineModule(caller, url);
}

/** A new engine instance from the page's shared bridge. */
export function createEngine(
  caller: string,
  settings: EngineSettings,
  options?: EngineInstanceOptions & { url?: string },
): Promise<EngineInstance> {
  return shared.createEngine(caller, settings, options);
}
