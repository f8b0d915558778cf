// Element labels and colour layers of the web viewer in Debian's Chromium with WebGPU on
// SwiftShader: 400 labelled boxes on screen draw the 350 nearest, next to their boxes, following
// the camera; values show as text; the clip box takes away the labels it cuts; and the colour
// panel's apply and clear reach the canvas through the shared colour key.
//
// Usage: node e2e/labels.mjs   (the page's screenshot goes to $QUOVIX_E2E_OUT, default /tmp)

import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import {
  browserPath,
  checkList,
  expect,
  gpuPagePath,
  launchBrowser,
  outDir,
  serveSources,
} from './browser.mjs';

if (!existsSync(browserPath)) {
  console.log(`skip: no Chromium at ${browserPath}`);
  process.exit(77);
}

const { check, fail, exit } = checkList({ stacks: true });

const dist2 = (a, b) => (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2 + (a[2] - b[2]) ** 2;

let server;
let browser;
try {
  server = await serveSources();
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1140, height: 720 } });
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(server.url(gpuPagePath('labels')), { waitUntil: 'load' });
  // Compiling the pipelines in software is slow on a loaded machine (see renderer.mjs).
  await page.waitForFunction(() => window.__labels !== undefined, null, { timeout: 240_000 });
  const ready = await page.evaluate(() => window.__labels.ready);
  if (ready !== 'ok') throw new Error(`renderer did not start: ${ready}\n${problems.join('\n')}`);

  const L = (fn, arg) => page.evaluate(fn, arg);
  const EYE = [0, 30, 44];
  await L(() => window.__labels.layBoxes(20));
  await L((eye) => window.__labels.camera(eye, [0, 0, 0]), EYE);

  await check('400 labelled boxes on screen draw the 350 nearest, each at its box', async () => {
    await L(() => window.__labels.labels(true));
    const drawn = await L(() => window.__labels.drawn(350));
    const anchors = await L(() => window.__labels.anchors());
    const onScreen = anchors.filter(
      ({ at }) => at && at.x >= 0 && at.y >= 0 && at.x <= 800 && at.y <= 500,
    );
    expect(onScreen.length === 400, `${onScreen.length} of 400 boxes on the canvas`);
    expect(drawn.length === 350, `${drawn.length} labels drawn`);
    const eye = await L(() => window.__labels.eye());
    const nearest = [...anchors]
      .sort((a, b) => dist2(a.centre, eye) - dist2(b.centre, eye))
      .slice(0, 350)
      .map((a) => a.id)
      .sort((a, b) => a - b);
    const ids = drawn.map((d) => d.id).sort((a, b) => a - b);
    expect(JSON.stringify(ids) === JSON.stringify(nearest), 'the drawn labels are not the nearest');
    const byId = new Map(anchors.map((a) => [a.id, a]));
    for (const d of drawn) {
      const at = byId.get(d.id).at;
      expect(
        Math.abs(d.x - at.x) <= 1.5 && Math.abs(d.y - at.y) <= 1.5,
        `label ${d.id} at (${d.x}, ${d.y}), its box's centre at (${at.x}, ${at.y})`,
      );
      if (d.id !== 400)
        expect(d.text === `W${d.id}`, `label ${d.id} says ${JSON.stringify(d.text)}`);
    }
  });

  await check('values show as text: markup in a name is neither parsed nor run', async () => {
    const drawn = await L(() => window.__labels.drawn(350));
    const first = drawn.find((d) => d.id === 400);
    expect(first, 'the near corner box has no label');
    expect(
      first.text === '<img src=x onerror="window.__pwned=1"><b>bold</b>',
      `label text ${JSON.stringify(first?.text)}`,
    );
    const tags = await page.locator('.element-label img, .element-label b').count();
    expect(tags === 0, `${tags} elements parsed from a value`);
    expect(!(await L(() => window.__labels.pwned())), 'a value ran script');
  });

  await check('the labels follow the camera and take the new nearest', async () => {
    const eye = [30, 18, -30];
    await L((e) => window.__labels.camera(e, [0, 0, 0]), eye);
    const drawn = await L(() => window.__labels.drawn(350));
    const anchors = await L(() => window.__labels.anchors());
    const byId = new Map(anchors.map((a) => [a.id, a]));
    const shown = anchors.filter(
      ({ at }) => at && at.x >= 0 && at.y >= 0 && at.x <= 800 && at.y <= 500,
    );
    const want = Math.min(350, shown.length);
    expect(drawn.length === want, `${drawn.length} labels, want ${want}`);
    const far = [...shown].sort((a, b) => dist2(b.centre, eye) - dist2(a.centre, eye))[0];
    if (shown.length > 350)
      expect(!drawn.some((d) => d.id === far.id), `the farthest box ${far.id} kept its label`);
    for (const d of drawn) {
      const at = byId.get(d.id).at;
      expect(
        Math.abs(d.x - at.x) <= 1.5 && Math.abs(d.y - at.y) <= 1.5,
        `label ${d.id} stayed at (${d.x}, ${d.y}) after the move, box at (${at.x}, ${at.y})`,
      );
    }
    await L((e) => window.__labels.camera(e, [0, 0, 0]), EYE);
  });

  await check('the clip box takes away the labels of boxes it cuts', async () => {
    // x and z in 0 … 20 keep the 100 boxes of one quarter (Y up, boxes 0 … 1 high).
    await L(() => window.__labels.clip({ min: [0, -1, 0], max: [20, 2, 20] }));
    const drawn = await L(() => window.__labels.drawn(100));
    const anchors = await L(() => window.__labels.anchors());
    const byId = new Map(anchors.map((a) => [a.id, a]));
    expect(drawn.length === 100, `${drawn.length} labels inside the box`);
    const outside = drawn.filter(({ id }) => {
      const c = byId.get(id).centre;
      return c[0] < 0 || c[2] < 0;
    });
    expect(outside.length === 0, `labels of cut boxes: ${outside.map((d) => d.id)}`);
    await L(() => window.__labels.clip(null));
    expect((await L(() => window.__labels.drawn(350))).length === 350, 'labels did not come back');
  });

  await check('without a background a label takes the class that drops it', async () => {
    await L(() => window.__labels.labels(true, 'Name, Tag', false));
    await L(() => window.__labels.drawn(350));
    const plain = await page.locator('.element-label.no-bg').count();
    expect(plain === 350, `${plain} labels without a background`);
    const two = await page.locator('.element-label[data-label-id="390"] > div').allTextContents();
    expect(JSON.stringify(two) === '["W390","390"]', `lines ${JSON.stringify(two)}`);
    await L(() => window.__labels.labels(true));
    await L(() => window.__labels.drawn(350));
  });

  const frame = async () =>
    PNG.sync.read(Buffer.from(await L(() => window.__labels.frame()), 'base64'));
  const pixel = (png, x, y) => {
    const i = (Math.round(y) * png.width + Math.round(x)) * 4;
    return [png.data[i], png.data[i + 1], png.data[i + 2]];
  };
  const isGrey = (c) => Math.max(...c) - Math.min(...c) < 25;

  await check(
    "the colour panel's colours reach the canvas and its clear takes them away",
    async () => {
      const anchors = await L(() => window.__labels.anchors());
      // A box near the eye, its top face's centre: labels sit over the box centre, not the canvas.
      const near = anchors.find((a) => a.id === 390);
      const top = await L((c) => window.__labels.anchors().find((a) => a.id === c).at, near.id);
      const before = pixel(await frame(), top.x, top.y - 6);
      expect(isGrey(before), `the box is not its own grey before: ${before}`);
      await page.locator('[data-color-apply]').click();
      await page.waitForFunction(() => window.__labels.colorKey() !== null, null, {
        timeout: 20_000,
      });
      const key = await L(() => window.__labels.colorKey());
      // By class: every box is a wall, the first palette colour (211, 69, 69).
      expect(
        Array.isArray(key) && key.length === 1 && key[0][0] === 211 * 65536 + 69 * 256 + 69,
        `colors.colorize ${JSON.stringify(key)?.slice(0, 80)}`,
      );
      expect(key[0][1].length === 400, `${key[0][1].length} coloured ids`);
      const painted = await frame();
      writeFileSync(join(outDir, 'quovix-labels-colorized.png'), PNG.sync.write(painted));
      const held = await L(() => window.__labels.entityColor(390));
      expect(held !== null, 'the renderer holds no colour for the box');
      const c = pixel(painted, top.x, top.y - 6);
      expect(c[0] > c[1] + 40 && c[0] > c[2] + 40, `the box is not the legend's red: ${c}`);
      await page.locator('[data-clear-colors]').click();
      await page.waitForFunction(() => window.__labels.colorKey() === null, null, {
        timeout: 20_000,
      });
      const after = pixel(await frame(), top.x, top.y - 6);
      expect(isGrey(after), `the box did not get its own grey back: ${after}`);
      await page.locator('[data-color-apply]').click();
      await page.waitForFunction(() => window.__labels.colorKey() !== null, null, {
        timeout: 20_000,
      });
      await L(() => window.__labels.draw());
      const shot = join(outDir, 'quovix-labels-page.png');
      await page.screenshot({ path: shot });
      console.log(`     screenshot: ${shot}`);
    },
  );

  if (problems.length > 0) fail('no console errors', new Error(problems.join('\n')));
} catch (err) {
  fail('labels check', err);
} finally {
  await browser?.close();
  await server?.close();
}
exit();
