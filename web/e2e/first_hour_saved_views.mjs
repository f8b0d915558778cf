// Saved views in the browser build on IfcOpenHouse: the "Saved views" tab captures the canvas as
// "View 1" with a JPEG snapshot, the view survives a reload in the page's storage, and "Go to
// view" brings the camera back after it was moved, and a clip box updated into the view comes
// back with it. Skips (77) as the walkthrough does.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const HOUSE = join(modelsDir, HOUSE_NAME);
const LOAD_TIMEOUT = 90_000;
const shoot = shooter('first-hour-saved-views');

const pose = (page) => page.evaluate(() => window.__q13GetCameraPose());
const near = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const storedEye = (page) =>
  page.evaluate(() => {
    const s = JSON.parse(localStorage.getItem('norvel:bcf-views:v1') ?? 'null');
    const c = s?.views?.[0]?.viewpoint?.perspectiveCamera?.cameraViewPoint;
    return c ? [c.x, c.y, c.z] : null;
  });
// The pose once two reads a quarter second apart agree: after a load the camera may still be
// gliding to its fit, and a view captured then keeps an eye the camera has already left.
const settledPose = async (page) => {
  let last = await pose(page);
  for (let i = 0; i < 60; i++) {
    await page.waitForTimeout(250);
    const next = await pose(page);
    if (near(next.eye, last.eye, 1e-4)) return next;
    last = next;
  }
  return last;
};

await sampleSession({ models: [HOUSE_NAME] }, async ({ page, check, fail }) => {
  let saved;
  const openTab = async () => {
    await page.locator('[data-browser-tab="bcf"]').click();
    await page.locator('.bcf-capture').waitFor({ timeout: 10_000 });
  };
  await runSteps({ check, fail }, [
    [
      'the house opens and the "Saved views" tab captures "View 1" with a JPEG snapshot',
      async () => {
        await page.evaluate(() => localStorage.removeItem('norvel:bcf-views:v1'));
        await dropFile(page, HOUSE_NAME, readFileSync(HOUSE));
        await waitReady(page, LOAD_TIMEOUT);
        await openTab();
        saved = await settledPose(page);
        await page.locator('.bcf-capture').click();
        await page.locator('.bcf-view').first().waitFor({ timeout: 30_000 });
        // A fit can still glide on after a pause on a loaded machine; a view taken then keeps a
        // camera the viewer has left. Take it again where the camera came to rest, a few times
        // at most: a capture that stores a wrong camera every time still fails below.
        for (let attempt = 0; attempt < 5; attempt++) {
          const eye = await storedEye(page);
          const now = await settledPose(page);
          saved = now;
          if (eye && near(eye, now.eye, 1e-3)) break;
          await page.locator('.bcf-update').first().click();
          await page.waitForFunction(
            (before) => {
              const s = JSON.parse(localStorage.getItem('norvel:bcf-views:v1') ?? 'null');
              const c = s?.views?.[0]?.viewpoint?.perspectiveCamera?.cameraViewPoint;
              return (
                !!c && (!before || c.x !== before[0] || c.y !== before[1] || c.z !== before[2])
              );
            },
            eye,
            { timeout: 30_000 },
          );
        }
        const title = await page.locator('.bcf-view-title').first().innerText();
        expect(title === 'View 1', `title "${title}"`);
        const src = await page.locator('.bcf-view img').first().getAttribute('src');
        expect(src?.startsWith('data:image/jpeg;base64,'), `snapshot ${src?.slice(0, 40)}`);
        await shoot(page, 'captured');
      },
    ],
    [
      'the view is kept in the page storage with the camera it was taken with',
      async () => {
        const stored = await page.evaluate(() =>
          JSON.parse(localStorage.getItem('norvel:bcf-views:v1') ?? 'null'),
        );
        expect(stored?.views?.length === 1, `stored ${JSON.stringify(stored)?.slice(0, 200)}`);
        const cam = stored.views[0].viewpoint.perspectiveCamera;
        // The pose's eye is Z up like BCF; the page's frame origin is the house's own here.
        const eye = [cam.cameraViewPoint.x, cam.cameraViewPoint.y, cam.cameraViewPoint.z];
        expect(near(eye, saved.eye, 1e-3), `saved eye ${eye}, camera ${saved.eye}`);
      },
    ],
    [
      '"Go to view" brings the camera back after it was moved',
      async () => {
        await page.locator('.orientation-cube-face.is-front').click();
        await page.waitForTimeout(600);
        const moved = await pose(page);
        expect(!near(moved.eye, saved.eye, 0.05), `the camera did not move: ${moved.eye}`);
        await page.locator('.bcf-goto').first().click();
        await page.waitForTimeout(400);
        const back = await settledPose(page);
        expect(near(back.eye, saved.eye, 1e-3), `eye ${back.eye}, saved ${saved.eye}`);
        // Looking the same way; how far the target sits is the moved camera's.
        const dir = (p) => {
          const d = p.target.map((t, i) => t - p.eye[i]);
          const n = Math.hypot(...d);
          return d.map((c) => c / n);
        };
        expect(near(dir(back), dir(saved), 1e-4), `direction ${dir(back)}, saved ${dir(saved)}`);
        await shoot(page, 'restored');
      },
    ],
    [
      'a clip box updated into the view is kept as six planes and comes back with it',
      async () => {
        const clipTool = page.locator('[data-tool="clipBox"]');
        const on = async () => (await clipTool.getAttribute('aria-pressed')) === 'true';
        await clipTool.click();
        expect(await on(), 'the clip box did not turn on');
        await page.locator('.bcf-update').first().click();
        await page.waitForFunction(
          () =>
            JSON.parse(localStorage.getItem('norvel:bcf-views:v1') ?? 'null')?.views?.[0]?.viewpoint
              ?.clippingPlanes?.length === 6,
          null,
          { timeout: 30_000 },
        );
        await clipTool.click();
        expect(!(await on()), 'the clip box did not turn off');
        await page.locator('.bcf-goto').first().click();
        // The restore is asynchronous; give it a loaded machine's time before judging.
        for (let i = 0; i < 40 && !(await on()); i++) await page.waitForTimeout(250);
        expect(await on(), 'the clip box did not come back with the view');
        await shoot(page, 'clip-restored');
      },
    ],
  ]);
});
