// Getting a GPU device: a bounded adapter request, then the device with the adapter's own buffer
// limits (and timestamps when offered), falling back to the limits alone and then to defaults.

export const DEVICE_ERRORS = {
  noWebGpu: 'WebGPU not available',
  noAdapter: 'Failed to get GPU adapter',
  adapterTimeout: 'GPU adapter request timed out',
} as const;

export const ADAPTER_TIMEOUT_MS = 10_000;

export type DeviceResult =
  | { ok: true; adapter: GPUAdapter; device: GPUDevice; timestamps: boolean }
  | { ok: false; error: string };

/** Resolves with the promise's value, or rejects with `message` after `ms`. */
function withTimeout<T>(p: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

export async function requestGpuDevice(
  gpu: GPU | undefined | null,
  timeoutMs = ADAPTER_TIMEOUT_MS,
): Promise<DeviceResult> {
  if (!gpu) return { ok: false, error: DEVICE_ERRORS.noWebGpu };
  let adapter: GPUAdapter | null;
  try {
    adapter = await withTimeout(
      gpu.requestAdapter({ powerPreference: 'high-performance' }),
      timeoutMs,
      DEVICE_ERRORS.adapterTimeout,
    );
  } catch (e) {
    const msg = e instanceof Error ? e.message : String(e);
    return {
      ok: false,
      error: msg === DEVICE_ERRORS.adapterTimeout ? msg : DEVICE_ERRORS.noAdapter,
    };
  }
  if (!adapter) return { ok: false, error: DEVICE_ERRORS.noAdapter };

  const limits: Record<string, number> = {
    maxBufferSize: adapter.limits.maxBufferSize,
    maxStorageBufferBindingSize: adapter.limits.maxStorageBufferBindingSize,
  };
  const timestamps = adapter.features.has('timestamp-query');
  const attempts: { desc: GPUDeviceDescriptor; timestamps: boolean; warning: string | null }[] = [
    {
      desc: { requiredLimits: limits, requiredFeatures: timestamps ? ['timestamp-query'] : [] },
      timestamps,
      warning: null,
    },
    {
      desc: { requiredLimits: limits },
      timestamps: false,
      warning:
        '[Renderer] device request with adapter limits and features refused; retrying with the buffer limits alone:',
    },
    {
      desc: {},
      timestamps: false,
      warning:
        '[Renderer] device request with the buffer limits refused; retrying with default limits:',
    },
  ];
  let last: unknown = null;
  for (const a of attempts) {
    if (a.warning) console.warn(a.warning, last);
    try {
      const device = await adapter.requestDevice(a.desc);
      return { ok: true, adapter, device, timestamps: a.timestamps };
    } catch (e) {
      last = e;
    }
  }
  return { ok: false, error: DEVICE_ERRORS.noAdapter };
}

/** Converts a linear colour channel to its sRGB encoding (the targets store encoded values). */
export function linearToSrgb(c: number): number {
  const x = Math.min(1, Math.max(0, c));
  return x <= 0.0031308 ? x * 12.92 : 1.055 * Math.pow(x, 1 / 2.4) - 0.055;
}

/** The largest multisample count up to 4 that the colour format renders with. */
export function sampleCountFor(supported: readonly number[]): number {
  const best = Math.max(1, ...supported.filter((n) => n <= 4));
  return Math.min(4, best);
}
