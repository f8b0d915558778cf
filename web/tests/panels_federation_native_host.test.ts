import { afterEach, describe, expect, test } from 'vitest';
import { saveFederationSetup, openFederationSetup } from '../src/panels/federation/actions';
import { FEDERATION_FILTER, nativeFederationHost } from '../src/panels/federation/native_host';
import { installBridge, type FakeBridge, type Handler } from './fake_bridge';

let bridge: FakeBridge | null = null;
afterEach(() => {
  bridge?.uninstall();
  bridge = null;
});

function hostWith(handler: Handler) {
  bridge = installBridge(handler);
  return nativeFederationHost({
    models: () => [{ name: 'house.ifc', path: '/p/house.ifc', hidden: false }],
    chooseSavePath: () => Promise.resolve('/p/Site.json'),
  });
}

describe('the desktop federation host', () => {
  test('saves through federation_write and reports the file the desktop wrote', async () => {
    const host = hostWith((cmd) =>
      cmd === 'federation_write' ? { path: '/p/Site.quovixfed.json', models: 1 } : null,
    );
    const outcome = await saveFederationSetup(host);
    expect(outcome).toEqual({ ok: true, value: { path: '/p/Site.quovixfed.json', models: 1 } });
    const write = bridge!.calls.find((c) => c.cmd === 'federation_write');
    expect(write?.args).toMatchObject({
      path: '/p/Site.json',
      setup: { kind: 'quovix.federation-setup', version: 5, models: [{ name: 'house.ifc' }] },
    });
    expect(host.lastSavedPath()).toBe('/p/Site.quovixfed.json');
    const notice = bridge!.calls.find((c) => c.cmd === 'notice_post');
    expect(notice?.args).toEqual({ text: 'Federation saved: Site.quovixfed.json (1 model)' });
  });

  test.each([
    [
      'an error',
      () => Promise.reject('could not write /p/Site.quovixfed.json: No space left on device'),
      'could not write /p/Site.quovixfed.json: No space left on device',
    ],
    ['a reply without a path', () => ({ models: 1 }), 'unexpected reply {"models":1}'],
  ])('a write answered with %s is not saved', async (_kind, answer, error) => {
    const host = hostWith((cmd) => (cmd === 'federation_write' ? answer() : null));
    expect(await saveFederationSetup(host)).toEqual({ ok: false, error });
    const notice = bridge!.calls.find((c) => c.cmd === 'notice_post');
    expect(notice?.args).toEqual({ text: `Federation not saved: ${error}` });
  });

  test('opens a picked setup alone, replacing the scene', async () => {
    const host = hostWith((cmd) => {
      if (cmd === 'shell_open_dialog') return ['/p/Site.quovixfed.json'];
      return { queued: 1, problems: [], setupPath: '/p/Site.quovixfed.json' };
    });
    expect(await openFederationSetup(host)).toEqual({ ok: true, value: undefined });
    const dialog = bridge!.calls.find((c) => c.cmd === 'shell_open_dialog');
    expect(dialog?.args).toMatchObject({ multiple: false, filters: [FEDERATION_FILTER] });
    const open = bridge!.calls.find((c) => c.cmd === 'native_open_paths');
    expect(open?.args).toEqual({ paths: ['/p/Site.quovixfed.json'], add: false, hiddenPaths: [] });
  });
});
