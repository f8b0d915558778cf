import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { NATIVE_TOOLS_DEFAULT } from '../src/platform/hub_keys';
import { t } from '../src/translations';
import { settle } from './fake_bridge';
import { bootPage, click, keyDown, type Page } from './surface_pages';

let page: Page | null = null;

// jsdom has no ResizeObserver: this one records what it watches and lets a test fire it.
class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  targets: Element[] = [];
  constructor(readonly cb: () => void) {
    FakeResizeObserver.all.push(this);
  }
  observe(el: Element) {
    this.targets.push(el);
  }
  disconnect() {
    this.targets = [];
  }
}

beforeEach(() => {
  FakeResizeObserver.all = [];
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
});

afterEach(async () => {
  await page?.dispose();
  page = null;
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const tools = (over: Record<string, unknown>) => ({ ...NATIVE_TOOLS_DEFAULT, ...over });

function heading(): string | null | undefined {
  return page?.root.querySelector('.tool-window h1')?.textContent;
}

describe('tool window', () => {
  test('a section window closes itself when another view switches the section off', async () => {
    page = await bootPage('?panel=tool&tool=section&embedded=1', {
      'native.tools': tools({ sectionEnabled: true }),
      'native.toolWindows': { section: true },
    });
    expect(page.sent('native_tool_window_close')).toEqual([]);
    await page.change('native.tools', tools({ sectionEnabled: false }));
    expect(page.sent('native_tool_window_close')).toEqual([{ tool: 'section' }]);
    // Other changes while it stays off ask nothing more; the native close ends the round.
    await page.change('native.tools', tools({ sectionEnabled: false, position: 20 }));
    await page.change('native.toolWindows', { section: false });
    expect(page.sent('native_tool_window_close')).toHaveLength(1);
    // Opened again while still off, it closes again.
    await page.change('native.toolWindows', { section: true });
    expect(page.sent('native_tool_window_close')).toHaveLength(2);
  });

  test.each([
    ['clip', { 'native.tools': tools({ clipEnabled: false }) }, true],
    ['clip', { 'native.tools': tools({ clipEnabled: true }) }, false],
    ['markup', { markup: { enabled: false }, precise: false }, true],
    // Precise measuring only lets the renderer measure: on its own the window has nothing to show.
    ['markup', { markup: { enabled: false }, precise: true }, true],
    ['markup', { markup: { enabled: false }, 'native.navMode': 'measure' }, false],
    ['markup', { markup: { enabled: true } }, false],
    ['sun', {}, false],
  ])('a %s window with %j closes itself: %s', async (tool, snapshot, closes) => {
    page = await bootPage(`?panel=tool&tool=${tool}&embedded=1`, snapshot);
    expect(page.sent('native_tool_window_close')).toEqual(closes ? [{ tool }] : []);
  });

  test.each([
    // The canvas texts come with the tool strip; the key is what the window looks up.
    ['grids', {}, t('canvas.gridsHead')],
    ['markup', { markup: { enabled: true } }, 'Markup'],
  ])('the %s window with %j is titled %s', async (tool, snapshot, title) => {
    page = await bootPage(`?panel=tool&tool=${tool}&embedded=1`, snapshot);
    expect(heading()).toBe(title);
  });

  // "Measure" only while the renderer measures, whatever precise measuring says.
  test.each([
    // navigation mode, precise, markup on, title
    ['select', true, true, 'Markup'],
    ['select', null, true, 'Markup'],
    ['marquee', true, true, 'Markup'],
    ['section_pick', true, true, 'Markup'],
    ['section_two_points', false, true, 'Markup'],
    ['measure', true, true, 'Measure / Markup'],
    ['measure', null, true, 'Measure / Markup'],
    ['measure', true, false, 'Measure'],
    ['measure', null, false, 'Measure'],
  ])(
    'the markup window in %s mode, precise %j, markup %s, is titled %j',
    async (mode, precise, on, title) => {
      page = await bootPage('?panel=tool&tool=markup&embedded=1', {
        'native.navMode': mode,
        precise,
        markup: { enabled: on },
      });
      expect(heading()).toBe(title);
    },
  );

  test('the markup window retitles as measuring starts and stops under precise measuring', async () => {
    page = await bootPage('?panel=tool&tool=markup&embedded=1', {
      precise: true,
      markup: { enabled: true },
    });
    expect(heading()).toBe('Markup');
    await page.change('native.navMode', 'measure');
    expect(heading()).toBe('Measure / Markup');
    await page.change('native.navMode', 'select');
    expect(heading()).toBe('Markup');
    expect(page.sent('native_tool_window_close')).toEqual([]);
  });

  test('the header switch of the clip window turns clipping off in the shared tool state', async () => {
    page = await bootPage('?panel=tool&tool=clip&embedded=1', {
      'native.tools': tools({ clipEnabled: true, margin: 2 }),
    });
    const toggle = page.root.querySelector('[data-tool-switch="clip"]');
    expect(toggle?.getAttribute('aria-checked')).toBe('true');
    await click(toggle);
    expect(page.written('native.tools')).toEqual([tools({ clipEnabled: false, margin: 2 })]);
    expect(toggle?.getAttribute('aria-checked')).toBe('false');
    expect(page.sent('native_tool_window_close')).toEqual([{ tool: 'clip' }]);
  });

  // The tool keeps working behind a closed window; its strip button stays lit.
  test.each([
    ['section', 'its ×'],
    ['clip', 'its ×'],
    ['section', 'Escape'],
    ['clip', 'Escape'],
    ['walk', 'Escape'],
  ] as const)('closing the %s window with %s only closes it', async (tool, how) => {
    page = await bootPage(`?panel=tool&tool=${tool}&embedded=1`, {
      'native.tools': tools({ sectionEnabled: true, clipEnabled: true, margin: 2 }),
      'native.toolWindows': { [tool]: true },
    });
    if (how === 'Escape') keyDown('Escape');
    else await click(page.root.querySelector('[data-tool-close]'));
    await settle(2);
    expect(page.written('native.tools')).toEqual([]);
    expect(page.sent('native_tool_window_close')).toEqual([{ tool }]);
  });

  test('the page names its tool and holds its controls in a scrolling main', async () => {
    page = await bootPage('?panel=tool&tool=clip&embedded=1', {
      'native.tools': tools({ clipEnabled: true }),
    });
    expect(page.root.querySelector('[data-native-tool]')?.getAttribute('data-native-tool')).toBe(
      'clip',
    );
    expect(page.root.querySelector('main [data-tool-controls=clip]')).not.toBeNull();
  });

  test('closing the sun window with its × only closes it', async () => {
    page = await bootPage('?panel=tool&tool=sun&embedded=1', {
      'native.tools': tools({ sectionEnabled: true }),
    });
    await click(page.root.querySelector('[data-tool-close]'));
    await settle(2);
    expect(page.written('native.tools')).toEqual([]);
    expect(page.sent('native_tool_window_close')).toEqual([{ tool: 'sun' }]);
  });

  test('the window fits its height to the content and its padding, on every size change', async () => {
    let contentHeight = 100.2;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      return DOMRect.fromRect({ width: 340, height: contentHeight });
    });
    page = await bootPage('?panel=tool&tool=sun&embedded=1');
    const container = page.root.querySelector<HTMLElement>('.tool-window')!;
    container.style.padding = '8px';
    container.style.border = '1px solid';
    expect(page.sent('native_tool_window_fit')).toEqual([{ tool: 'sun', height: 101 }]);
    const observer = FakeResizeObserver.all.at(-1)!;
    expect(observer.targets).toEqual([page.root.querySelector('.tool-window-content')]);
    await act(async () => observer.cb());
    contentHeight = 240;
    await act(async () => observer.cb());
    expect(page.sent('native_tool_window_fit')).toEqual([
      { tool: 'sun', height: 101 },
      { tool: 'sun', height: 119 },
      { tool: 'sun', height: 258 },
    ]);
  });

  test('a height measured before the view was laid out is followed by the right one, in order', async () => {
    // The view starts 1 px wide, so its first measure is far too tall; the native side has not
    // answered that fit yet when the view is shown and its content reflows.
    let contentHeight = 245;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() =>
      DOMRect.fromRect({ width: 340, height: contentHeight }),
    );
    const held: (() => void)[] = [];
    page = await bootPage(
      '?panel=tool&tool=section&embedded=1',
      {
        'native.tools': tools({ sectionEnabled: true }),
      },
      (cmd) =>
        cmd === 'native_tool_window_fit'
          ? new Promise<null>((r) => held.push(() => r(null)))
          : null,
    );
    expect(page.sent('native_tool_window_fit')).toEqual([{ tool: 'section', height: 245 }]);
    contentHeight = 101;
    await act(async () => FakeResizeObserver.all.at(-1)!.cb());
    expect(page.sent('native_tool_window_fit')).toHaveLength(1);
    await act(async () => {
      held[0]!();
      await settle();
    });
    expect(page.sent('native_tool_window_fit')).toEqual([
      { tool: 'section', height: 245 },
      { tool: 'section', height: 101 },
    ]);
    // A resize of the view alone measures again.
    contentHeight = 130;
    await act(async () => {
      held[1]!();
      await settle();
      window.dispatchEvent(new Event('resize'));
    });
    expect(page.sent('native_tool_window_fit')).toEqual([
      { tool: 'section', height: 245 },
      { tool: 'section', height: 101 },
      { tool: 'section', height: 130 },
    ]);
    expect(document.documentElement.classList.contains('tool-window-page')).toBe(true);
  });

  test('Escape closes the window', async () => {
    page = await bootPage('?panel=tool&tool=walk&embedded=1');
    keyDown('Escape');
    await settle();
    expect(page.sent('native_tool_window_close')).toEqual([{ tool: 'walk' }]);
  });

  test('an Escape sent to the window itself closes it too', async () => {
    page = await bootPage('?panel=tool&tool=section&embedded=1', {
      'native.tools': tools({ sectionEnabled: true }),
    });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(page.sent('native_tool_window_close')).toEqual([{ tool: 'section' }]);
  });

  test('Enter finishes a measurement in the markup window, not while a note is edited', async () => {
    page = await bootPage('?panel=tool&tool=markup&embedded=1', {
      precise: true,
      'native.navMode': 'measure',
      markup: { enabled: false },
    });
    keyDown('Enter');
    keyDown('Enter', { repeat: true });
    await settle();
    expect(page.sent('native_spike_tool')).toEqual([{ action: 'finish_measure' }]);

    await page.change('markup', { enabled: true, textEdit: { itemId: null, anchor: [1, 2, 3] } });
    keyDown('Enter');
    await page.change('native.navMode', 'select');
    await page.change('markup', { enabled: true, textEdit: null });
    keyDown('Enter');
    await settle();
    expect(page.sent('native_spike_tool')).toHaveLength(1);
  });

  test('a new markup note brings the window forward and focuses its text area', async () => {
    page = await bootPage('?panel=tool&tool=markup&embedded=1', { markup: { enabled: true } });
    const area = document.createElement('textarea');
    page.root.querySelector('.tool-window-body')!.appendChild(area);
    const edit = { itemId: null, anchor: { x: 1, y: 2, z: 3 }, value: '' };
    await page.change('markup', { enabled: true, textEdit: edit });
    // Typing into the same note is not a new edit.
    await page.change('markup', { enabled: true, textEdit: { ...edit, value: 'a' } });
    expect(page.sent('native_tool_window_open')).toEqual([{ tool: 'markup' }]);
    expect(document.activeElement).toBe(area);
    await page.change('markup', { enabled: true, textEdit: { ...edit, itemId: 'k' } });
    expect(page.sent('native_tool_window_open')).toHaveLength(2);
  });

  test('an unknown tool shows only what the page is and asks nothing', async () => {
    page = await bootPage('?panel=tool&tool=laser&embedded=1');
    expect(heading()).toBe('Tool');
    expect(page.sent('native_tool_window_fit')).toEqual([]);
    keyDown('Escape');
    expect(page.sent('native_tool_window_close')).toEqual([]);
  });
});
