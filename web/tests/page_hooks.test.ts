import { afterEach, describe, expect, test } from 'vitest';
import { act } from 'preact/test-utils';
import { boot, type Booted } from '../src/shell/boot';
import { installBridge, settle, type FakeBridge } from './fake_bridge';

let bridge: FakeBridge | null = null;
let page: Booted | null = null;
let root: HTMLElement | null = null;

afterEach(() => {
  page?.dispose();
  bridge?.uninstall();
  root?.remove();
  page = bridge = root = null;
});

async function bootPage(search: string): Promise<FakeBridge> {
  const b = installBridge((cmd) => (cmd === 'desktop_main_viewer_enabled' ? true : null));
  bridge = b;
  const el = document.createElement('div');
  root = el;
  document.body.appendChild(el);
  await act(async () => {
    page = boot({ root: el, search });
    await page.ready;
  });
  await settle();
  b.calls.length = 0;
  return b;
}

function pressAt(x: number, y: number, target: Element = document.body): void {
  target.dispatchEvent(new MouseEvent('pointerdown', { clientX: x, clientY: y, bubbles: true }));
}

describe('outside-press report', () => {
  test.each([
    ['?panel=settings', true],
    ['?panel=left', true],
    ['?panel=tables&embedded=1', true],
    ['?panel=popup&id=a', false],
    ['?panel=backdrop', false],
    ['', false],
  ])('%s reports: %s', async (search, reports) => {
    const b = await bootPage(search);
    pressAt(120, 45);
    await settle();
    const sent = b.calls.filter((c) => c.cmd === 'native_surface_outside').map((c) => c.args);
    expect(sent).toEqual(reports ? [{ x: 120, y: 45 }] : []);
  });

  test('a press on the backdrop button closes the top surface and reports no outside press', async () => {
    const b = await bootPage('?panel=backdrop');
    const button = root?.querySelector('button.surface-backdrop');
    if (!button) throw new Error('no backdrop');
    pressAt(5, 5, button);
    (button as HTMLButtonElement).click();
    await settle();
    expect(b.names()).toEqual(['native_surface_close_top']);
  });

  test('a failing report raises nothing', async () => {
    const b = await bootPage('?panel=right');
    window.__QUOVIX_IPC__ = {
      invoke: () => Promise.reject('native side gone'),
      listen: () => () => {},
    };
    pressAt(1, 2);
    await settle();
    expect(b.calls).toEqual([]);
  });
});

describe('external links', () => {
  function clickLink(href: string): { prevented: boolean } {
    const a = document.createElement('a');
    a.href = href;
    const inner = document.createElement('span');
    a.appendChild(inner);
    root?.appendChild(a);
    // Read the outcome once the page's own listener has run, then stop the test DOM navigating.
    let prevented = false;
    a.addEventListener('click', (e) => {
      prevented = e.defaultPrevented;
      e.preventDefault();
    });
    inner.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    a.remove();
    return { prevented };
  }

  test.each([
    ['https://example.org/docs', true],
    ['http://example.org:8080/x', true],
    [`${window.location.origin}/help.html`, false],
    ['mailto:someone@example.org', false],
    ['#section', false],
  ])('%s opens in the system browser: %s', async (href, external) => {
    const b = await bootPage('');
    const { prevented } = clickLink(href);
    await settle();
    expect(prevented).toBe(external);
    const opened = b.calls.filter((c) => c.cmd === 'shell_open_url').map((c) => c.args);
    expect(opened).toEqual(external ? [{ url: new URL(href).href }] : []);
  });
});
