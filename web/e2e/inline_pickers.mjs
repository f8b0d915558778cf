// The side panels' in-page pickers in Debian's Chromium, in a view as narrow and short as the
// native right dock: each popover opens as part of the page, stays inside the view even from a
// trigger at the bottom edge, and closes on a second press. Screenshots of the two open pickers
// go to $QUOVIX_E2E_OUT (default /tmp).
//
// Usage: node e2e/inline_pickers.mjs

import { join } from 'node:path';
import { checkList, expect, launchBrowser, outDir, serveSources } from './browser.mjs';

const { check, exit } = checkList({ stacks: true });
const VIEW = { width: 300, height: 520 };
let server;
let browser;

async function open(page, trigger, how) {
  await page.evaluate(
    ({ trigger, how }) => {
      const t = document.querySelector(trigger);
      t.scrollIntoView({ block: how.block, inline: 'center' });
      t.focus();
      if (how.press)
        t.dispatchEvent(
          new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0 }),
        );
      else t.click();
    },
    { trigger, how },
  );
  await page.waitForSelector('[data-slot=popover-content]');
  // The popover is placed in the frame after it appears.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  return page.evaluate((trigger) => {
    const b = document.querySelector('[data-slot=popover-content]').getBoundingClientRect();
    return {
      expanded: document.querySelector(trigger).getAttribute('aria-expanded'),
      rect: { left: b.left, top: b.top, right: b.right, bottom: b.bottom },
      width: innerWidth,
      height: innerHeight,
      windows: window.length,
    };
  }, trigger);
}

function inside(r) {
  const { left, top, right, bottom } = r.rect;
  return (
    right - left > 0 &&
    bottom - top > 0 &&
    left >= -1 &&
    top >= -1 &&
    right <= r.width + 1 &&
    bottom <= r.height + 1
  );
}

try {
  server = await serveSources();
  browser = await launchBrowser({ gpu: false });
  const cases = [
    ['tables', '[data-inline-multi]', 'quovix-inline-multi.png', { press: false }],
    ['color', '[data-inline-presets]', 'quovix-inline-presets.png', { press: true }],
  ];
  for (const [panel, trigger, shotName, how] of cases) {
    for (const block of ['center', 'end']) {
      await check(`${panel}: ${trigger} opens inside the view (trigger at ${block})`, async () => {
        const page = await browser.newPage({ viewport: VIEW });
        const problems = [];
        page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
        page.on('popup', () => problems.push('a window opened'));
        await page.goto(server.url(`/e2e/pickers_page/index.html?panel=${panel}`));
        await page.waitForFunction(() => window.__pickers === 'ok', null, { timeout: 60_000 });
        await page.waitForSelector(trigger);
        const seen = await open(page, trigger, { ...how, block });
        expect(seen.expanded === 'true', `aria-expanded ${seen.expanded}`);
        expect(inside(seen), `popover outside the view: ${JSON.stringify(seen)}`);
        expect(seen.windows === 0, 'a frame was added');
        if (block === 'center') {
          const shot = join(outDir, shotName);
          await page.screenshot({ path: shot });
          console.log(`     screenshot: ${shot}`);
        }
        await page.click(trigger);
        const gone = await page.evaluate(
          () => !document.querySelector('[data-slot=popover-content]'),
        );
        expect(gone, 'a second press left the popover open');
        expect(problems.length === 0, problems.join('\n'));
        await page.close();
      });
    }
  }
} finally {
  await browser?.close();
  await server?.close();
}
exit();
