import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost, RENDERER_WAIT_MS, resetSwitchRequest } from '../src/shell/host/canvas_host';
import { IfcCanvas } from '../src/shell/host/IfcCanvas';
import { ModelsRegistry } from '../src/shell/host/models';
import { FederationRegistry } from '../src/data/federation_registry';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { canvasInPage, fakeParts, mesh, info } from './viewer_host_fakes';
import type { ReferenceImage } from '../src/viewer/types';

let bridge: FakeBridge | null = null;
let mount: HTMLElement | null = null;

beforeEach(() => {
  resetSwitchRequest();
  // A shown window with the focus, as "main" is once the licence is accepted.
  vi.spyOn(document, 'hasFocus').mockReturnValue(true);
});

afterEach(() => {
  if (mount) render(null, mount);
  mount?.remove();
  mount = null;
  bridge?.uninstall();
  bridge = null;
  delete window.__QUOVIX_COMPACT_GPU;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const failingParts = (message: string) =>
  fakeParts(() => [], { renderer: { initError: new Error(message) } });

async function mountCanvas(host: CanvasHost): Promise<HTMLElement> {
  const el = document.createElement('div');
  document.body.appendChild(el);
  mount = el;
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), bridge !== null);
  await act(async () => {
    render(<IfcCanvas host={host} root={root} />, el);
  });
  await settle();
  return el;
}

describe('a failed WebGPU start', () => {
  test('in the desktop in web viewer mode hands over to the native viewer, without a card', async () => {
    bridge = installBridge((cmd) =>
      cmd === 'renderer_settings_get' ? { mode: 'webview2' } : null,
    );
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = new CanvasHost({ parts: failingParts('navigator.gpu is not available') });
    const el = await mountCanvas(host);
    // A second start (a remount) does not ask again: the program is already restarting.
    await host.start(canvasInPage());
    const switches = bridge.calls.filter((c) => c.cmd === 'renderer_switch_to_native');
    expect(switches.map((c) => c.args)).toEqual([{ paths: [] }]);
    expect(el.querySelector('[data-webgpu-error]')).toBeNull();
    expect(warn).toHaveBeenCalledWith('WebGPU init failed:', 'navigator.gpu is not available');
  });

  test('while the page is hidden behind the licence the switch waits until it is shown', async () => {
    bridge = installBridge((cmd) =>
      cmd === 'renderer_settings_get' ? { mode: 'webview2' } : null,
    );
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let state: DocumentVisibilityState = 'hidden';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state);
    vi.mocked(document.hasFocus).mockImplementation(() => state === 'visible');
    const host = new CanvasHost({ parts: failingParts('WebGPU not available') });
    const started = host.start(canvasInPage());
    await settle();
    expect(bridge.names()).toEqual(['renderer_settings_get']);
    state = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(await started).toEqual({ kind: 'switched' });
    expect(bridge.names()).toEqual(['renderer_settings_get', 'renderer_switch_to_native']);
    expect(host.startError.value).toBeNull();
  });

  test.each([
    ['the browser', null, []],
    ['the desktop in native mode', { mode: 'native' }, ['renderer_settings_get']],
  ])('in %s shows the error card with the message', async (_where, settings, calls) => {
    if (settings)
      bridge = installBridge((cmd) => (cmd === 'renderer_settings_get' ? settings : null));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = new CanvasHost({ parts: failingParts('No WebGPU adapter') });
    const el = await mountCanvas(host);
    const card = el.querySelector('[data-webgpu-error]');
    expect(card?.textContent).toContain('No WebGPU adapter');
    expect(bridge?.names() ?? []).toEqual(calls);
  });

  test('a refused switch is logged and the card is shown', async () => {
    bridge = installBridge((cmd) => {
      if (cmd === 'renderer_settings_get') return { mode: 'webview2' };
      if (cmd === 'renderer_switch_to_native') throw 'cannot switch after a fallback';
      return null;
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const el = await mountCanvas(new CanvasHost({ parts: failingParts('no adapter') }));
    expect(warn).toHaveBeenCalledWith(
      'Auto-switch to native renderer failed:',
      'cannot switch after a fallback',
    );
    expect(el.querySelector('[data-webgpu-error]')?.textContent).toContain('no adapter');
  });

  test.each([
    ['the browser offers no retry', false, undefined, null, []],
    ['the desktop restarts into the native viewer', true, null, null, [{ paths: [] }]],
    [
      'a refused retry says why and can be asked again',
      true,
      'could not restart the program: exec failed',
      'could not restart the program: exec failed',
      [{ paths: [] }],
    ],
  ])('"Try the native viewer again": %s', async (_case, desktop, refusal, shown, retries) => {
    if (desktop)
      bridge = installBridge((cmd) => {
        if (cmd === 'renderer_settings_get') return { mode: 'native' };
        if (cmd === 'native_viewer_retry' && refusal) throw refusal;
        return null;
      });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const el = await mountCanvas(new CanvasHost({ parts: failingParts('WebGPU not available') }));
    const card = el.querySelector('[data-webgpu-error]')!;
    expect(card.textContent).toContain('WebGPU not available');
    const button = card.querySelector<HTMLButtonElement>('[data-retry-native]');
    if (!desktop) {
      expect(button).toBeNull();
      return;
    }
    expect(button?.textContent).toBe('Try the native viewer again');
    await act(async () => {
      button!.click();
    });
    await settle();
    const asked = bridge!.calls.filter((c) => c.cmd === 'native_viewer_retry');
    expect(asked.map((c) => c.args)).toEqual(retries);
    expect(el.querySelector('[data-retry-native-error]')?.textContent ?? null).toBe(shown);
    // Waiting for the restart, the button is not offered twice; after a refusal it is.
    expect(el.querySelector<HTMLButtonElement>('[data-retry-native]')!.disabled).toBe(!refusal);
  });

  test('a message with markup is shown as text', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const text = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    const el = await mountCanvas(new CanvasHost({ parts: failingParts(text) }));
    const card = el.querySelector('[data-webgpu-error]')!;
    expect(card.querySelector('img, b')).toBeNull();
    expect(card.textContent).toContain(text);
  });
});

describe('the canvas start', () => {
  test.each([
    [undefined, true, 'on', { cellSize: 32 }],
    [undefined, false, 'UNAVAILABLE (pipeline probe failed)', { cellSize: 32 }],
    [false, true, null, undefined],
  ])('compact GPU %s with the probe %s logs "%s"', async (flag, quantized, word, chunking) => {
    if (flag !== undefined) window.__QUOVIX_COMPACT_GPU = flag;
    const infoLog = vi.spyOn(console, 'info').mockImplementation(() => {});
    const parts = fakeParts(() => [], { renderer: { quantized } });
    const host = new CanvasHost({ parts });
    expect(await host.start(canvasInPage())).toEqual({ kind: 'ready' });
    const lines = infoLog.mock.calls.map((c) => String(c[0]));
    const line = lines.find((l) => l.startsWith('[mem] compact GPU geometry'));
    expect(line).toBe(
      word === null
        ? undefined
        : `[mem] compact GPU geometry: 32 m chunks, quantized vertices ${word}`,
    );
    expect(parts.log.renderers[0]!.chunking).toEqual(chunking);
    expect(host.gpuReady.value).toBe(true);
  });

  test('a device loss rebuilds the renderer and asks for the geometry again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const parts = fakeParts(() => []);
    const onRebuilt = vi.fn();
    const host = new CanvasHost({ parts, onRebuilt });
    await host.start(canvasInPage());
    parts.log.renderers[0]!.loseDevice('device hung');
    expect(host.gpuReady.value).toBe(false);
    await settle();
    expect(warn).toHaveBeenCalledWith(
      '[IfcCanvas] GPU device lost, rebuilding renderer:',
      'device hung',
    );
    expect(parts.log.renderers).toHaveLength(2);
    expect(host.current).toBe(parts.log.renderers[1]);
    expect(host.rebuilds.value).toBe(1);
    expect(onRebuilt).toHaveBeenCalledTimes(1);
    expect(host.gpuReady.value).toBe(true);
  });

  test('the renderer built after a device loss gets the reference images of the lost one', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const parts = fakeParts(() => []);
    const host = new CanvasHost({ parts });
    await host.start(canvasInPage());
    const plan = {
      image: { rgba: { width: 1, height: 1, data: new Uint8Array(4) } },
      corners: [
        [0, 0, 0],
        [1, 0, 0],
        [1, 1, 0],
        [0, 1, 0],
      ] as ReferenceImage['corners'],
    };
    parts.log.renderers[0]!.setReferenceImage!('plan', plan);
    parts.log.renderers[0]!.loseDevice('device hung');
    await settle();
    expect([...parts.log.renderers[1]!.references]).toEqual([['plan', plan]]);
  });

  test('the first out-of-memory error sets the flag and is logged with its first line', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const parts = fakeParts(() => []);
    const host = new CanvasHost({ parts });
    await host.start(canvasInPage());
    const r = parts.log.renderers[0]!;
    r.raiseError('validation', 'bad bind group');
    expect(host.isOutOfMemory).toBe(false);
    r.raiseError('out-of-memory', 'Out of memory\n - While calling createBuffer');
    r.raiseError('out-of-memory', 'again');
    expect(host.isOutOfMemory).toBe(true);
    const oom = warn.mock.calls.filter((c) =>
      String(c[0]).startsWith('[mem] WebGPU out of memory'),
    );
    expect(oom).toEqual([['[mem] WebGPU out of memory: Out of memory']]);
  });

  test('a load that finds no renderer within 15 s does nothing', async () => {
    vi.useFakeTimers();
    const parts = fakeParts(() => [
      { type: 'start', totalEstimate: 1 },
      { type: 'batch', meshes: [mesh(1)], totalSoFar: 1, coordinateInfo: info() },
      { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
    ]);
    const host = new CanvasHost({ parts });
    const load = host.loadFile(new ArrayBuffer(8), 0, {});
    await vi.advanceTimersByTimeAsync(RENDERER_WAIT_MS - 1);
    let settled = false;
    void load.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await load).toBeNull();
    expect(parts.log.adaptive).toBe(0);
  });

  test('a load waiting for the renderer goes on once it is ready', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const parts = fakeParts(() => [
      { type: 'start', totalEstimate: 1 },
      { type: 'batch', meshes: [mesh(1)], totalSoFar: 1, coordinateInfo: info() },
      { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
    ]);
    const host = new CanvasHost({ parts });
    const load = host.loadFile(new ArrayBuffer(8), 0, {});
    await host.start(canvasInPage());
    const result = await load;
    expect(result?.meshes).toBe(1);
    expect(parts.log.renderers[0]!.meshes.map((m) => m.expressId)).toEqual([1]);
  });
});
