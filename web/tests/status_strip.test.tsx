import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { pointsTooltip, scanPoints, StatusStrip } from '../src/shell/layout/StatusStrip';
import { SHARED_STATE_EVENT } from '../src/platform/shared_state';
import { settle, type FakeBridge } from './fake_bridge';
import { newRoot, tearDownView } from './view_root';
import { callsOf, mountStrip, nativeChange, setsOf, type Replies } from './strip_pages';

let bridge: FakeBridge | null = null;
let root: HTMLElement;

beforeEach(() => {
  root = newRoot();
  root.className = 'app-shell native-panel native-panel-bottom';
});

afterEach(() => {
  vi.useRealTimers();
  tearDownView(root, bridge);
  bridge = null;
});

const mount = async (replies: Replies = {}, snapshot: Record<string, unknown> = {}) => {
  bridge = await mountStrip('native-app-bottom', <StatusStrip />, root, replies, snapshot);
};
const calls = (cmd: string) => callsOf(bridge, cmd);
const sets = (key: string) => setsOf(bridge, key);

let rev = 10;
const hubChange = (key: string, value: unknown) => nativeChange(bridge!, key, value, ++rev);

function q<T extends Element = HTMLElement>(selector: string): T {
  const el = root.querySelector<T>(selector);
  if (!el) throw new Error(`no ${selector}`);
  return el;
}

async function choose(level: string): Promise<void> {
  const select = q<HTMLSelectElement>('[data-status-detail]');
  await act(async () => {
    select.value = level;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await act(() => settle());
}

describe('the status strip', () => {
  test('the bar carries the desktop class, and the load queue class while opening', async () => {
    await mount();
    const bar = q('.status-bar');
    expect(bar.classList.contains('desktop-controls')).toBe(true);
    expect(bar.classList.contains('loading-queue')).toBe(false);
    await hubChange('models.opening', true);
    expect(bar.classList.contains('loading-queue')).toBe(true);
  });

  test('a running load shows its line, with the parsing message in the page’s words', async () => {
    await mount();
    await hubChange('loadProgress', {
      epoch: 1,
      revision: 2,
      busy: true,
      total: 2,
      finished: 1,
      errors: 0,
      fileName: 'B.ifc',
      message: 'Parsing B.ifc (120 MB)… the first batch can take a while on large files.',
    });
    const text = q('.status-text');
    expect(text.textContent).toBe(
      'Loading federation · 1/2 · B.ifc — Parsing B.ifc (120 MB)… the first batch can take a while on large files.',
    );
    expect(text.dataset.statusState).toBe('busy');
    await hubChange('loadProgress', { epoch: 1, revision: 3, busy: false, total: 2, finished: 2 });
    expect(text.textContent).toBe('Models loaded');
    expect(text.dataset.statusState).toBe('ok');
  });

  test('a notice shows for 15 s, and a new one starts the time again', async () => {
    await mount();
    vi.useFakeTimers();
    const post = async (text: string, ms: number): Promise<void> => {
      await act(async () => {
        bridge!.emit(SHARED_STATE_EVENT, {
          key: 'notice',
          rev: ++rev,
          origin: 'x',
          value: { text },
        });
      });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
    };
    const shown = (): string | null => q('.status-text').textContent;
    await post('first', 10_000);
    expect(shown()).toBe('first');
    await post('second', 5_100);
    // The first notice's 15 s are over; the second one's are not.
    expect(shown()).toBe('second');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(9_700);
    });
    expect(shown()).toBe('second');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(shown()).toBe('');
  });

  test('an error notice stays, marked as one, until dismissed', async () => {
    await mount();
    vi.useFakeTimers();
    const post = async (value: unknown): Promise<void> => {
      await act(async () => {
        bridge!.emit(SHARED_STATE_EVENT, { key: 'notice', rev: ++rev, origin: 'x', value });
      });
    };
    const text = () => q('.status-text');
    await post({
      level: 'error',
      seq: 1,
      text: 'Project not opened: No model opened. x.ifc is empty',
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(text().textContent).toBe('Project not opened: No model opened. x.ifc is empty');
    expect(text().dataset.statusState).toBe('error');
    vi.useRealTimers();
    // A load in between speaks over it; the error is back when the load is over.
    await hubChange('loadProgress', { epoch: 1, revision: 1, busy: true, total: 1, finished: 0 });
    expect(text().dataset.statusState).toBe('busy');
    expect(root.querySelector('[data-status-dismiss]')).toBeNull();
    await hubChange('loadProgress', { epoch: 1, revision: 2, busy: false, total: 1, finished: 1 });
    expect(text().textContent).toContain('x.ifc is empty');
    await act(async () => q('[data-status-dismiss]').click());
    expect(text().textContent).toBe('Models loaded');
    expect(text().dataset.statusState).toBe('ok');
    expect(root.querySelector('[data-status-dismiss]')).toBeNull();
    // An ordinary notice has no dismiss and goes by itself.
    await post({ level: 'info', seq: 2, text: 'Copied' });
    expect(text().dataset.statusState).toBe('ok');
    expect(root.querySelector('[data-status-dismiss]')).toBeNull();
  });

  test('an error notice with an action offers it once, beside the close button', async () => {
    // The snapshot holds it: the notice was posted at start, before the strip mounted.
    const crashed = {
      level: 'error',
      seq: 1,
      text: 'Quovix closed unexpectedly last time, with 2 models open.',
      action: { label: 'Reopen', command: 'session_reopen' },
    };
    await mount({}, { notice: crashed });
    expect(q('.status-text').dataset.statusState).toBe('error');
    expect(q('[data-status-action]').textContent).toBe('Reopen');
    expect(root.querySelector('[data-status-dismiss]')).not.toBeNull();
    await act(async () => q('[data-status-action]').click());
    await act(() => settle());
    expect(calls('session_reopen')).toEqual([{}]);
    // Taken: the notice and its button are gone.
    expect(root.querySelector('[data-status-action]')).toBeNull();
    expect(q('.status-text').dataset.statusState).not.toBe('error');
  });

  test('a notice offers only an action it knows, and an info notice none', async () => {
    await mount();
    const cases: { value: unknown; offered: boolean }[] = [
      {
        value: {
          level: 'error',
          seq: 1,
          text: 'x',
          action: { label: 'Go', command: 'session_reopen' },
        },
        offered: true,
      },
      {
        value: {
          level: 'error',
          seq: 2,
          text: 'x',
          action: { label: 'Go', command: 'app_restart' },
        },
        offered: false,
      },
      {
        value: {
          level: 'error',
          seq: 3,
          text: 'x',
          action: { label: '', command: 'session_reopen' },
        },
        offered: false,
      },
      { value: { level: 'error', seq: 4, text: 'x', action: 'session_reopen' }, offered: false },
      { value: { level: 'error', seq: 5, text: 'x' }, offered: false },
      {
        value: {
          level: 'info',
          seq: 6,
          text: 'x',
          action: { label: 'Go', command: 'session_reopen' },
        },
        offered: false,
      },
    ];
    for (const c of cases) {
      await hubChange('notice', c.value);
      expect(root.querySelector('[data-status-action]') !== null, JSON.stringify(c.value)).toBe(
        c.offered,
      );
    }
  });

  test('a refused action becomes the next error notice', async () => {
    await mount({ session_reopen: new Error('Nothing to reopen') });
    await hubChange('notice', {
      level: 'error',
      seq: 1,
      text: 'Quovix closed unexpectedly last time.',
      action: { label: 'Reopen', command: 'session_reopen' },
    });
    await act(async () => q('[data-status-action]').click());
    await act(() => settle());
    expect(calls('notice_post')).toEqual([{ text: 'Nothing to reopen', level: 'error' }]);
  });

  test('while the open queue checks a file the strip says so, not "loaded"', async () => {
    await mount({}, { loadProgress: { epoch: 1, busy: false, total: 1, finished: 1 } });
    expect(q('.status-text').textContent).toBe('Models loaded');
    await hubChange('models.opening', true);
    expect(q('.status-text').textContent).toBe('Checking the files to open…');
    expect(q('.status-text').dataset.statusState).toBe('busy');
    await hubChange('models.opening', false);
    expect(q('.status-text').dataset.statusState).toBe('ok');
  });

  test.each([
    [50, 'good'],
    [30, 'mid'],
    [29, 'low'],
  ])('%d FPS is %s', async (fps, cls) => {
    await mount(
      {},
      { telemetry: { fps, idle: false, triangles: 1234567, processMb: 900, gpuMb: 300 } },
    );
    const rate = q('.status-fps');
    expect(rate.dataset.fpsState).toBe('active');
    expect(rate.classList.contains(cls)).toBe(true);
    expect(q('[data-status-triangles]').textContent).toBe('1,234,567 triangles');
    expect(q('[data-status-memory]').textContent).toBe('900 MB');
  });

  test('an idle renderer has no rate class; an unknown rate is being measured', async () => {
    await mount({}, { telemetry: { fps: 60, idle: true } });
    expect(q('.status-fps').dataset.fpsState).toBe('idle');
    expect(q('.status-fps').className).toBe('status-item status-fps');
    await hubChange('telemetry', { fps: null, idle: false });
    expect(q('.status-fps').dataset.fpsState).toBe('measuring');
  });

  test('the renderer pill names the backend and the graphics memory', async () => {
    await mount({}, { telemetry: { gpuMb: 512 } });
    const pill = q('[data-status-renderer]');
    expect(pill.textContent).toBe('Native');
    expect(pill.title).toBe('Native renderer: … · 512 MB of graphics memory');
    await hubChange('renderer', { backend: 'Vulkan', adapter: 'llvmpipe' });
    expect(pill.textContent).toBe('Native · Vulkan');
    expect(pill.title).toBe('Native renderer: Vulkan · 512 MB of graphics memory');
  });

  test('points of thinned scans say so in their tooltip', async () => {
    const scans = [
      { model: 1, pointCount: 600, info: { declaredCount: 2400, stride: 4 } },
      { model: 2, pointCount: 400, info: { declaredCount: 400, stride: 1 } },
    ];
    expect(scanPoints(scans)).toEqual({ points: 1000, declared: 2800, stride: 4 });
    expect(pointsTooltip(scanPoints(scans))).toBe(
      'Points of the loaded scans — thinned from 2800 (1/4)',
    );
    await mount({}, { 'native.scans': scans });
    expect(q('[data-status-points]').textContent).toBe('1,000 points');
    // The scene's counts are grouped where the checks read them.
    const stats = [...root.querySelectorAll('.status-center .status-stat')].map((e) =>
      e.getAttributeNames().find((n) => n.startsWith('data-status-')),
    );
    expect(stats).toEqual(['data-status-elements', 'data-status-triangles', 'data-status-points']);
    await hubChange('native.scans', []);
    expect(root.querySelector('[data-status-points]')).toBeNull();
  });

  test('the settings button opens the renderer settings', async () => {
    await mount();
    await act(async () => q('[data-native-settings]').click());
    expect(calls('renderer_settings_open')).toEqual([{}]);
  });
});

describe('the detail level', () => {
  test('seeded from the renderer, then following the hub', async () => {
    await mount({ native_detail_get: 'medium' });
    const select = q<HTMLSelectElement>('[data-status-detail]');
    expect(select.value).toBe('medium');
    await hubChange('native.detail', 'high');
    expect(select.value).toBe('high');
    await hubChange('native.detail', 'ultra');
    expect(select.value).toBe('high');
  });

  test('choosing a level asks the renderer; a refusal is posted and the level stays', async () => {
    await mount({
      native_detail_get: 'medium',
      native_detail_set: new Error('Wait for model loading to finish before changing detail'),
    });
    await choose('low');
    expect(calls('native_detail_set')).toEqual([{ level: 'low' }]);
    expect(calls('notice_post')).toEqual([
      { text: 'Wait for model loading to finish before changing detail' },
    ]);
    expect(q<HTMLSelectElement>('[data-status-detail]').value).toBe('medium');
  });

  test('an accepted level shows at once', async () => {
    await mount({ native_detail_get: 'medium', native_detail_set: 2 });
    await choose('highest');
    expect(q<HTMLSelectElement>('[data-status-detail]').value).toBe('highest');
  });

  test('the selector is disabled while a load runs', async () => {
    await mount({ native_detail_get: 'medium' }, { loadProgress: { busy: true, epoch: 1 } });
    expect(q<HTMLSelectElement>('[data-status-detail]').disabled).toBe(true);
  });
});

describe('the memory advice', () => {
  const advice = {
    path: '/m/Huge.ifc',
    reason: 'commit: needs about 9000 MB',
    geometryMb: 4000,
    lightSavingsMb: 350.4,
  };

  test('shows above the bar, reports its height, and is dismissed through the hub', async () => {
    await mount({}, { 'renderer.memoryAdvice': advice });
    const strip = q('.memory-advice');
    expect(strip.nextElementSibling?.classList.contains('status-bar')).toBe(true);
    expect(strip.textContent).toContain('Huge.ifc was not opened: not enough memory');
    expect(strip.textContent).toContain('A lighter graphics profile would free about 350 MB.');
    expect(sets('renderer.memoryAdviceHeight')).toHaveLength(1);
    expect(typeof sets('renderer.memoryAdviceHeight')[0]).toBe('number');
    await act(async () => q('[data-memory-dismiss]').click());
    await settle();
    expect(sets('renderer.memoryAdvice')).toEqual([null]);
    expect(root.querySelector('.memory-advice')).toBeNull();
  });

  // Settings leads to the geometry budget, so it is offered only where the budget can help.
  test.each([
    ['vram: 900 MB more would leave 10 MB free of 2048 MB (reserve 256 MB)', undefined, true],
    ['commit: needs about 9000 MB', undefined, false],
    ['gpu: the graphics device was reset at 500 ms per frame', undefined, false],
    ['device reset', 'heavy', true],
  ])('advice %s (kind %s) offers Settings: %s', async (reason, kind, offered) => {
    await mount({}, { 'renderer.memoryAdvice': { ...advice, reason, kind, models: 3 } });
    expect(q('[data-memory-help]').textContent?.trim()).not.toBe('');
    const button = root.querySelector<HTMLButtonElement>('[data-memory-settings]');
    expect(button !== null).toBe(offered);
    if (!button) return;
    await act(async () => button.click());
    expect(calls('renderer_settings_open')).toEqual([{ section: 'budget' }]);
  });

  test('the heavy scene advice names the scene, not a refused file', async () => {
    await mount(
      {},
      { 'renderer.memoryAdvice': { kind: 'heavy', path: '', models: 3, reason: 'device reset' } },
    );
    const strip = q('[data-memory-advice]');
    expect(strip.getAttribute('data-memory-advice')).toBe('heavy');
    expect(strip.querySelector('strong')?.textContent).toBe(
      '3 models are too heavy for this graphics device',
    );
    expect(q('[data-memory-help]').textContent).toContain('geometry budget');
    await act(async () => q('[data-memory-dismiss]').click());
    await settle();
    expect(sets('renderer.memoryAdvice')).toEqual([null]);
    expect(root.querySelector('[data-memory-advice]')).toBeNull();
  });

  test('a file name in the advice is shown as text', async () => {
    await mount(
      {},
      { 'renderer.memoryAdvice': { path: '/m/<img src=x onerror=alert(1)>', reason: '' } },
    );
    expect(q('.memory-advice').querySelector('img')).toBeNull();
    expect(q('.memory-advice strong').textContent).toBe(
      '<img src=x onerror=alert(1)> was not opened: not enough memory',
    );
  });
});
