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
  loseDevice(reason: string): void;
}

/** The name a fake object answers under, so a call can tell which object it was given. */
const NAME = Symbol('fake name');

interface Log {
  textures: GPUTextureDescriptor[];
  passes: GPURenderPassDescriptor[];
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
      if (method === 'mapAsync' || method === 'popErrorScope' || method === 'onSubmittedWorkDone') {
        return Promise.resolve(null);
      }
      if (method === 'beginRenderPass') log.passes.push(args[0] as GPURenderPassDescriptor);
      if (method === 'getMappedRange') return new ArrayBuffer(Math.max(size, 256));
      if (method === 'createBuffer') {
        const desc = args[0] as { size: number };
        return anything('buffer', calls, desc.size, log);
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
  options: { maxTextureDimension2D?: number; failPipelines?: RegExp; maxBufferBytes?: number } = {},
): FakeGpu {
  installGpuGlobals();
  const calls: string[] = [];
  const textures: GPUTextureDescriptor[] = [];
  const passes: GPURenderPassDescriptor[] = [];
  const log: Log = { textures, passes };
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
    features: new Set<string>(),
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
    get pipelinesSet() {
      return calls
        .filter((c) => c.startsWith('setPipeline '))
        .map((c) => c.slice(12).replace(/^pipeline\((.*)\)$/, '$1'));
    },
    loseDevice: (reason) => lose({ reason: 'unknown', message: reason } as GPUDeviceLostInfo),
  };
}
