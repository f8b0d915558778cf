import PACKAGE from '../package.json?raw';
import LICENSES from '../public/licenses.txt?raw';
import NATIVE_LICENSES from '../public/third-party-native.txt?raw';
import { afterEach, beforeEach, describe, expect, onTestFinished, test, vi } from 'vitest';
import { treatAsBuilt } from '../src/platform/stand_in_commands';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { APP_VERSION } from '../src/platform/version';
import { formatSize, parseCacheLimit } from '../src/data/settings_model';
import { SettingsPanel } from '../src/panels/settings/SettingsPanel';
import { SHARED_STATE_EVENT } from '../src/platform/shared_state';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';
import { newRoot, tearDownView } from './view_root';

const SETTINGS = {
  mode: 'native',
  runningMode: 'native',
  backend: 'auto',
  active: { setting: 'auto', backend: 'vulkan', adapter: 'llvmpipe', antialiasing: 'msaa4' },
  graphicsPreset: 'quality',
  lighting: 'neutral',
  exposure: 1,
  unlit: false,
  sun: { intensity: 0.66, ambient: 0.34, softness: 0.25 },
  shadows: 'directional',
  shadowResolution: 2048,
  shadowSoftness: 0.53,
  edgeEnhancement: 'crease',
  ambientOcclusion: 'ssao',
  motionFps: 60,
  antialiasing: 'msaa4',
  geometryBudgetMib: 512,
  geometryCacheGib: 32,
  geometryCacheUsage: { usedBytes: 1610612736, ifcBytes: 1073741824, scanBytes: 0 },
};

let bridge: FakeBridge;
let root: HTMLElement;

function sent(cmd: string): unknown[] {
  return bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

function commands(): string[] {
  return bridge
    .names()
    .filter((n) => !n.startsWith('shared_state_') && n !== 'renderer_settings_get');
}

async function mount(settings: object = SETTINGS, extra?: Handler): Promise<void> {
  bridge = installBridge((cmd, args, headers) => {
    if (cmd === 'shared_state_snapshot') return {};
    if (cmd === 'renderer_settings_get') return settings;
    return extra ? extra(cmd, args, headers) : null;
  }, 'native-settings');
  await act(async () => {
    render(<SettingsPanel />, root);
    await settle();
  });
}

function q<T extends Element>(selector: string): T {
  const el = root.querySelector<T>(selector);
  if (!el) throw new Error(`no ${selector}`);
  return el;
}

async function click(selector: string): Promise<void> {
  await act(async () => {
    q<HTMLButtonElement>(selector).click();
    await settle();
  });
}

/** The button of one setting's value in the detail rows. */
function choice(setting: string, value: string): HTMLButtonElement {
  return q<HTMLButtonElement>(`[data-setting="${setting}"][data-value="${value}"]`);
}

async function change(el: HTMLInputElement | HTMLSelectElement, value: string): Promise<void> {
  await act(async () => {
    el.value = value;
    el.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
  });
}

beforeEach(() => {
  root = newRoot();
});

afterEach(() => tearDownView(root, bridge));

describe('geometry cache limit', () => {
  test.each(['0', '513', '2.5', '', 'ten', '-4'])(
    '%j shows the invalid text and sends nothing',
    async (text) => {
      await mount();
      await change(q('input[name="cacheLimit"]'), text);
      expect(q('[data-cache-invalid]').textContent).toBe(
        'Enter a whole number of GiB from 1 to 512.',
      );
      expect(commands()).toEqual([]);
    },
  );

  test('a valid limit is sent and the settings are read again', async () => {
    await mount();
    const reads = sent('renderer_settings_get').length;
    await change(q('input[name="cacheLimit"]'), ' 64 ');
    expect(sent('renderer_geometry_cache_set')).toEqual([{ gib: 64 }]);
    expect(sent('renderer_settings_get').length).toBe(reads + 1);
    expect(root.querySelector('[data-cache-invalid]')).toBeNull();
  });

  test.each([
    ['1', 1],
    ['512', 512],
    ['0512', 512],
    ['1e2', null],
  ])('parses %j as %j', (text, gib) => {
    expect(parseCacheLimit(text)).toBe(gib);
  });

  test.each([
    [0, 'en', '0 MB'],
    [Number.NaN, 'en', '0 MB'],
    [-5, 'en', '0 MB'],
    [5 * 1024 * 1024, 'en', '5 MB'],
    [1234567, 'en', '1.18 MB'],
    [1.5 * 1024 ** 3, 'en', '1.5 GB'],
    [1.5 * 1024 ** 3, 'de', '1,5 GB'],
  ])('size %d in %s is %s', (bytes, lang, text) => {
    expect(formatSize(bytes, lang)).toBe(text);
  });

  test('usage shows used bytes against the limit', async () => {
    await mount();
    expect(q('[data-cache-used]').textContent).toBe('1.5 GB of 32 GB used');
  });
});

describe('restart and backend', () => {
  test('the renderer path changed to native while the web viewer runs is listed for restart', async () => {
    await mount({ ...SETTINGS, mode: 'native', runningMode: 'webview2', active: null });
    expect(q('[data-restart-needed]').textContent).toBe('A restart is needed for: Renderer');
  });

  test('a backend other than the active one is listed too; the same one is not', async () => {
    await mount({ ...SETTINGS, backend: 'vulkan' });
    expect(q('[data-restart-needed]').textContent).toBe(
      'A restart is needed for: Graphics backend',
    );
  });

  test('nothing is listed when the running program matches the settings', async () => {
    await mount();
    expect(root.querySelector('[data-restart-needed]')).toBeNull();
  });

  test('the backend offers exactly automatic and Vulkan', async () => {
    await mount({ ...SETTINGS, backend: 'dx12' });
    const options = [...root.querySelectorAll('[data-setting="backend"]')];
    expect(options.map((o) => o.getAttribute('data-value'))).toEqual(['auto', 'vulkan']);
    await click('[data-setting="backend"][data-value="vulkan"]');
    expect(sent('renderer_settings_set')).toEqual([{ backend: 'vulkan' }]);
  });
});

describe('changes', () => {
  test('controls are disabled while a command runs, and its failure shows in the panel', async () => {
    let fail: (reason: unknown) => void = () => {};
    await mount(SETTINGS, (cmd) =>
      cmd === 'renderer_frame_limit_set' ? new Promise((_, reject) => (fail = reject)) : null,
    );
    await click('[data-setting="motionFps"][data-value="30"]');
    expect(choice('shadows', 'off').disabled).toBe(true);
    await act(async () => {
      fail('unsupported frame limit');
      await settle();
    });
    expect(q('[data-settings-error]').textContent).toBe('unsupported frame limit');
    expect(choice('shadows', 'off').disabled).toBe(false);
  });

  test('lighting off sends the current lighting unlit; a preset sends its id', async () => {
    await mount({ ...SETTINGS, lighting: 'crisp', graphicsPreset: 'custom' });
    expect(root.textContent).toContain('Custom combination');
    await click('[data-setting="lighting"][data-value="off"]');
    expect(sent('renderer_visual_settings_set')).toEqual([
      { lighting: 'crisp', exposure: 1, unlit: true },
    ]);
    await act(async () => {
      q<HTMLButtonElement>('[data-graphics-preset="saving"]').click();
      await settle();
    });
    expect(sent('renderer_graphics_preset_set')).toEqual([{ preset: 'saving' }]);
    expect([...root.querySelectorAll('[data-graphics-preset]')].map((b) => b.textContent)).toEqual([
      'Economy',
      'Balanced',
      'Maximum',
    ]);
  });

  test('the settings are read again when the page regains the focus', async () => {
    await mount();
    const reads = sent('renderer_settings_get').length;
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await settle();
    });
    expect(sent('renderer_settings_get').length).toBe(reads + 1);
  });

  test('a new section request scrolls to that block', async () => {
    const scrolled: string[] = [];
    // The test document does not lay out, so it has no scrolling of its own.
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute('data-settings-section') ?? '');
    };
    await mount();
    for (const [rev, section] of [
      [5, 'graphics'],
      [6, 'geometry'],
    ] as const) {
      await act(async () => {
        bridge.emit(SHARED_STATE_EVENT, {
          key: 'settings.section',
          rev,
          origin: '',
          value: { request: rev - 4, section },
        });
        await settle(2);
      });
    }
    expect(scrolled).toEqual(['graphics', 'geometry']);
    delete (Element.prototype as Partial<Element>).scrollIntoView;
  });
});

describe('geometry budget', () => {
  test('is the last section, only reads, and shows the recommendation', async () => {
    await mount();
    const sections = root.querySelectorAll('.settings-panel > section');
    const last = sections[sections.length - 1]!;
    expect(last.hasAttribute('data-geometry-budget')).toBe(true);
    expect(last.querySelector('h2')?.textContent).toBe('Geometry budget');
    expect(last.querySelectorAll('input, button, select')).toHaveLength(0);
    expect(q('[data-budget-recommendation]').textContent).toBe(
      'Recommended geometry budget: 512 MiB',
    );
  });

  test('without a known budget the section is still there and says why', async () => {
    await mount({ ...SETTINGS, geometryBudgetMib: undefined });
    expect(q('[data-geometry-budget] [data-budget-recommendation]').textContent).toContain(
      'once the graphics device has started',
    );
  });

  test('a budget request brings its heading into view, again once the settings arrive', async () => {
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.tagName);
    };
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    let answer: (v: unknown) => void = () => undefined;
    bridge = installBridge((cmd) => {
      if (cmd === 'shared_state_snapshot') return {};
      if (cmd === 'renderer_settings_get') return new Promise((r) => (answer = r));
      return null;
    }, 'native-settings');
    await act(async () => {
      render(<SettingsPanel />, root);
      await settle();
    });
    await act(async () => {
      bridge.emit(SHARED_STATE_EVENT, {
        key: 'settings.section',
        rev: 3,
        origin: '',
        value: { request: 1, section: 'budget' },
      });
      await settle(2);
    });
    expect(scrolled).toEqual(['H2']);
    await act(async () => {
      answer(SETTINGS);
      await settle();
    });
    expect(scrolled).toEqual(['H2', 'H2']);
  });
});

describe('about', () => {
  test('with self-update built, About offers the update check beside the version', async () => {
    await mount(SETTINGS, () => null);
    expect(root.querySelector('[data-check-updates]')).not.toBeNull();
    expect(root.textContent).toContain(APP_VERSION);
  });

  test('a failing update check shows the failure text with the error', async () => {
    onTestFinished(treatAsBuilt(['check_for_updates', 'update_window_open']));
    await mount(SETTINGS, (cmd) => {
      if (cmd === 'check_for_updates') throw 'check_for_updates is not available yet';
      return null;
    });
    await act(async () => {
      q<HTMLButtonElement>('[data-check-updates]').click();
      await settle();
    });
    expect(q('[data-update-result]').textContent).toBe(
      'Could not check for updates: check_for_updates is not available yet',
    );
  });

  test('the licence files load when the section opens; a failure shows its text', async () => {
    const fetched: string[] = [];
    vi.stubGlobal('fetch', (url: string) => {
      fetched.push(url);
      return Promise.resolve(
        url === 'licenses.txt'
          ? new Response('preact — MIT', { status: 200 })
          : new Response('', { status: 404, statusText: 'Not Found' }),
      );
    });
    await mount();
    const details = q<HTMLDetailsElement>('.settings-licences');
    await act(async () => {
      details.open = true;
      details.dispatchEvent(new Event('toggle'));
      await settle();
    });
    expect(fetched).toEqual(['licenses.txt', 'third-party-native.txt']);
    expect(details.querySelector('.settings-error')?.textContent).toBe(
      'third-party-native.txt: 404 Not Found',
    );
    vi.unstubAllGlobals();
  });

  test('the version shown is the package version, and both licence files exist', () => {
    const pkg = JSON.parse(PACKAGE) as { version: string; dependencies: Record<string, string> };
    expect(APP_VERSION).toBe(pkg.version);
    // Every package the page ships is named with its version.
    for (const [name, version] of Object.entries(pkg.dependencies))
      expect(LICENSES).toContain(`${name} ${version} — `);
    expect(NATIVE_LICENSES).toMatch(/SPDX: /);
  });
});

// The automatic budget is advice: the residency self-check finds it by its marker and requires
// nothing inside the budget's block that would change it.
describe('geometry budget advice', () => {
  test('shows the recommendation without a control', async () => {
    await mount();
    const block = q('[data-geometry-budget]');
    expect(block.querySelector('[data-budget-recommendation]')?.textContent).toContain('512');
    expect(block.querySelectorAll('input, button, select')).toHaveLength(0);
  });
});

// The native Settings surface is read by the program's own checks and by users in any language:
// every choice is a row of buttons naming its setting and value, and the page keeps its shape.
describe('the Settings surface', () => {
  test('three presets, a details block, five sliders, no drop-down list among them', async () => {
    await mount();
    const panel = q('[data-native-settings]');
    const presets = [...panel.querySelectorAll('[data-graphics-presets] [data-graphics-preset]')];
    expect(presets.map((b) => b.getAttribute('data-graphics-preset'))).toEqual([
      'saving',
      'quality',
      'maximum',
    ]);
    const details = q('[data-graphics-details]');
    expect(
      [...panel.querySelectorAll('[data-setting-slider]')].map((e) =>
        e.getAttribute('data-setting-slider'),
      ),
    ).toEqual(['exposure', 'intensity', 'ambient', 'softness', 'shadowSoftness']);
    // Only the key and mouse bindings table keeps lists: it offers every action per button.
    const lists = [...panel.querySelectorAll('select, [role=combobox]')];
    expect(lists.every((l) => l.closest('.bindings-editor') !== null)).toBe(true);
    expect(details.querySelector('select')).toBeNull();
    expect(q('[data-color-presentation]').querySelectorAll('button')).toHaveLength(2);
    for (const sel of ['[data-sun-hour]', '[data-sun-enabled]', '[data-native-points]'])
      expect(panel.querySelector(sel)).toBeNull();
  });

  test('the budget is the last section but the program information after it', async () => {
    await mount();
    const sections = [...q('[data-native-settings]').children].filter(
      (e) => e.tagName === 'SECTION' && !e.hasAttribute('data-app-info'),
    );
    expect(sections[sections.length - 1]!.hasAttribute('data-geometry-budget')).toBe(true);
    expect(root.querySelector('[data-app-info] [data-check-updates]')).not.toBeNull();
  });

  test.each([
    [
      'a preset',
      {},
      'quality',
      {
        motionFps: '60',
        lighting: 'neutral',
        antialiasing: 'msaa4',
        edgeEnhancement: 'crease',
        shadows: 'directional',
        shadowResolution: '2048',
        ambientOcclusion: 'ssao',
      },
    ],
    [
      'economy, unlit',
      {
        graphicsPreset: 'saving',
        unlit: true,
        motionFps: 30,
        antialiasing: 'off',
        edgeEnhancement: 'off',
        shadows: 'off',
        ambientOcclusion: 'off',
      },
      'saving',
      {
        motionFps: '30',
        lighting: 'off',
        antialiasing: 'off',
        edgeEnhancement: 'off',
        shadows: 'off',
        shadowResolution: '2048',
        ambientOcclusion: 'off',
      },
    ],
    [
      'a hand-made combination',
      {
        graphicsPreset: 'custom',
        lighting: 'crisp',
        motionFps: 0,
        antialiasing: 'msaa8',
        shadowResolution: 4096,
      },
      null,
      {
        motionFps: '0',
        lighting: 'crisp',
        antialiasing: 'msaa8',
        edgeEnhancement: 'crease',
        shadows: 'directional',
        shadowResolution: '4096',
        ambientOcclusion: 'ssao',
      },
    ],
  ])('with %s each row presses exactly the stored value', async (_, patch, preset, want) => {
    await mount({ ...SETTINGS, ...patch });
    const pressed = [...root.querySelectorAll('[data-graphics-preset][aria-pressed="true"]')];
    expect(pressed.map((b) => b.getAttribute('data-graphics-preset'))).toEqual(
      preset === null ? [] : [preset],
    );
    expect(root.querySelector('[data-graphics-custom]') !== null).toBe(preset === null);
    for (const [setting, value] of Object.entries(want)) {
      const on = [...root.querySelectorAll(`[data-setting="${setting}"][aria-pressed="true"]`)];
      expect([setting, on.map((b) => b.getAttribute('data-value'))]).toEqual([setting, [value]]);
    }
  });

  test.each([
    [false, false],
    [true, true],
  ])('with unlit %s the lighting sliders are disabled: %s', async (unlit, disabled) => {
    await mount({ ...SETTINGS, unlit });
    for (const name of ['exposure', 'intensity', 'ambient', 'softness'])
      expect([name, q<HTMLInputElement>(`[data-setting-slider="${name}"]`).disabled]).toEqual([
        name,
        disabled,
      ]);
  });

  test('a stored single-precision exposure reads as its two decimals; a new one is sent', async () => {
    await mount({ ...SETTINGS, exposure: Math.fround(1.12), sun: { ambient: Math.fround(0.41) } });
    const exposure = q<HTMLInputElement>('[data-setting-slider="exposure"]');
    expect(exposure.value).toBe('1.12');
    expect(q<HTMLInputElement>('[data-setting-slider="ambient"]').value).toBe('0.41');
    await act(async () => {
      exposure.value = '1.07';
      exposure.dispatchEvent(new Event('input', { bubbles: true }));
      exposure.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    });
    expect(sent('renderer_visual_settings_set')).toEqual([
      { lighting: 'neutral', exposure: 1.07, unlit: false },
    ]);
  });

  test('pressing the value already chosen sends nothing', async () => {
    await mount();
    await click('[data-setting="motionFps"][data-value="60"]');
    expect(commands()).toEqual([]);
  });

  test.each([
    ['webview2', true],
    ['native', false],
  ])('running %s with native chosen, the restart reasons show: %s', async (running, shown) => {
    await mount({ ...SETTINGS, mode: 'native', runningMode: running });
    expect(root.querySelector('[data-restart-reasons]') !== null).toBe(shown);
  });
});
