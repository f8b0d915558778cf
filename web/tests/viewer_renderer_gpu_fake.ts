// A stand-in WebGPU for the renderer's unit tests: every object accepts any call and records the
// names of the calls made, so a test can see what reached the device without a GPU.

export interface FakeGpu {
  gpu: GPU;
  calls: string[];
  /** Descriptors passed to createTexture, in order. */
  textures: GPUTextureDescriptor[];
  canvas: HTMLCanvasElement;
  /** Descriptors passed to beginRenderPass, in order. */
  passes: GPURenderPassDescriptor[];
  /** Labels of the pipelines set on passes, in order. */
  pipelinesSet: string[];
  /** The bytes of every queue.writeBuffer, with the label of the buffer written, in order. */
  writes: { label: string; bytes: Uint8Array }[];
  loseDevice(reason: string): void;
}

/** The name a fake object answers under, so a call can tell which object it was given. */
const NAME = Symbol('fake name');
/** The descriptor of the buffer a fake object belongs to. */
const BUFFER = Symbol('fake buffer');

/** What a test makes the device's buffers hold when mapped, and when their maps complete. */
export interface FakeMaps {
  /** The mapped contents of a buffer, by its descriptor; null: zeros. */
  contents?: (buffer: GPUBufferDescriptor) => ArrayBuffer | null;
  /** A map of a buffer completes when this resolves (it rejects to fail the map); null: at once. */
  gate?: (buffer: GPUBufferDescriptor) => Promise<void> | null;
}

interface Log {
  textures: GPUTextureDescriptor[];
  passes: GPURenderPassDescriptor[];
  maps?: FakeMaps;
  writes?: { label: string; bytes: Uint8Array }[];
  /** The buffer a proxy belongs to. */
  buffer?: GPUBufferDescriptor;
}

function anything(
  name: string,
  calls: string[],
  size = 1,
  log: Log = { textures: [], passes: [] },
): unknown {
  const fn = (): void => {};
  return new Proxy(fn, {
    get(_t, prop) {
      if (prop === 'then') return undefined;
      if (prop === NAME) return name;
      if (prop === BUFFER) return log.buffer;
      if (prop === 'size' || prop === 'width' || prop === 'height') return size;
      return anything(`${name}.${String(prop)}`, calls, size, log);
    },
    apply(_t, _this, args: unknown[]) {
      calls.push(name);
      const method = name.slice(name.lastIndexOf('.') + 1);
      if (method === 'setPipeline') {
        const given = (args[0] as Record<symbol, unknown> | undefined)?.[NAME];
        calls.push(`setPipeline ${String(given)}`);
      }
      if (method === 'mapAsync' && log.buffer) {
        const gate = log.maps?.gate?.(log.buffer);
        if (gate) return gate.then(() => null);
      }
      if (method === 'mapAsync' || method === 'popErrorScope' || method === 'onSubmittedWorkDone') {
        return Promise.resolve(null);
      }
      if (method === 'beginRenderPass') log.passes.push(args[0] as GPURenderPassDescriptor);
      if (method === 'writeBuffer' && log.writes) {
        const target = (args[0] as Record<symbol, GPUBufferDescriptor | undefined>)[BUFFER];
        const data = args[2] as ArrayBuffer | ArrayBufferView;
        const offset = (args[3] as number | undefined) ?? 0;
        const whole =
          data instanceof ArrayBuffer
            ? new Uint8Array(data)
            : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
        const elem = data instanceof ArrayBuffer ? 1 : (data as Uint8Array).BYTES_PER_ELEMENT;
        const start = offset * elem;
        const end = args[4] === undefined ? whole.length : start + (args[4] as number) * elem;
        log.writes.push({ label: target?.label ?? '', bytes: whole.slice(start, end) });
      }
      if (method === 'getMappedRange') {
        const given = log.buffer && log.maps?.contents?.(log.buffer);
        return given ? given.slice(0) : new ArrayBuffer(Math.max(size, 256));
      }
      if (method === 'createBuffer') {
        const desc = args[0] as GPUBufferDescriptor;
        return anything('buffer', calls, desc.size, { ...log, buffer: desc });
      }
      if (method === 'createTexture') {
        const desc = args[0] as GPUTextureDescriptor;
        log.textures.push(desc);
        const size = desc.size as number[];
        return anything(`texture(${String(desc.label ?? '')})`, calls, size[0] ?? 1, log);
      }
      return anything(method, calls, 1, log);
    },
  });
}

const USAGE_GLOBALS: Record<string, Record<string, number>> = {
  GPUBufferUsage: {
    QUERY_RESOLVE: 512,
    MAP_READ: 1,
    MAP_WRITE: 2,
    COPY_SRC: 4,
    COPY_DST: 8,
    INDEX: 16,
    VERTEX: 32,
    UNIFORM: 64,
    STORAGE: 128,
  },
  GPUTextureUsage: {
    COPY_SRC: 1,
    COPY_DST: 2,
    TEXTURE_BINDING: 4,
    STORAGE_BINDING: 8,
    RENDER_ATTACHMENT: 16,
  },
  GPUShaderStage: { VERTEX: 1, FRAGMENT: 2, COMPUTE: 4 },
  GPUMapMode: { READ: 1, WRITE: 2 },
};

/** Installs the usage constants WebGPU code reads as globals. */
export function installGpuGlobals(): void {
  const g = globalThis as Record<string, unknown>;
  for (const [k, v] of Object.entries(USAGE_GLOBALS)) g[k] ??= v;
  g.GPUOutOfMemoryError ??= class {};
}

export function fakeGpu(
  options: {
    maxTextureDimension2D?: number;
    failPipelines?: RegExp;
    maxBufferBytes?: number;
    /** Features the adapter offers (none by default). */
    features?: string[];
    maps?: FakeMaps;
  } = {},
): FakeGpu {
  installGpuGlobals();
  const calls: string[] = [];
  const textures: GPUTextureDescriptor[] = [];
  const passes: GPURenderPassDescriptor[] = [];
  const writes: { label: string; bytes: Uint8Array }[] = [];
  const log: Log = { textures, passes, writes };
  if (options.maps) log.maps = options.maps;
  let lose: (info: GPUDeviceLostInfo) => void = () => {};
  const lost = new Promise<GPUDeviceLostInfo>((resolve) => (lose = resolve));
  const base = anything('device', calls, 1, log) as Record<string | symbol, unknown>;
  const device = new Proxy(base, {
    get(t, prop) {
      if (prop === 'lost') return lost;
      if (prop === 'limits')
        return { maxTextureDimension2D: options.maxTextureDimension2D ?? 8192 };
      if (prop === 'createBuffer' && options.maxBufferBytes !== undefined) {
        const limit = options.maxBufferBytes;
        return (desc: GPUBufferDescriptor) => {
          if (desc.size > limit) throw new RangeError(`buffer of ${desc.size} bytes refused`);
          return (t.createBuffer as (d: GPUBufferDescriptor) => unknown)(desc);
        };
      }
      if (prop === 'createRenderPipelineAsync') {
        return (desc: GPURenderPipelineDescriptor) => {
          calls.push('device.createRenderPipelineAsync');
          if (options.failPipelines?.test(desc.label ?? '')) {
            return Promise.reject(new Error(`cannot build ${desc.label}`));
          }
          return Promise.resolve(anything(`pipeline(${desc.label ?? ''})`, calls));
        };
      }
      return t[prop];
    },
  });
  const adapter = {
    limits: { maxBufferSize: 1 << 30, maxStorageBufferBindingSize: 1 << 30 },
    features: new Set<string>(options.features ?? []),
    requestDevice: () => Promise.resolve(device),
  };
  const gpu = {
    requestAdapter: () => Promise.resolve(adapter),
    getPreferredCanvasFormat: () => 'rgba8unorm',
  } as unknown as GPU;
  const context = anything('context', calls);
  const canvas = {
    width: 300,
    height: 150,
    clientWidth: 0,
    clientHeight: 0,
    getContext: () => context,
  } as unknown as HTMLCanvasElement;
  return {
    gpu,
    calls,
    textures,
    canvas,
    passes,
    writes,
    get pipelinesSet() {
      return calls
        .filter((c) => c.startsWith('setPipeline '))
        .map((c) => c.slice(12).replace(/^pipeline\((.*)\)$/, '$1'));
    },
    loseDevice: (reason) => lose({ reason: 'unknown', message: reason } as GPUDeviceLostInfo),
  };
}
