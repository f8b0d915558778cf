import { afterEach, describe, expect, it } from 'vitest';

import {
  desktopFileCommands,
  desktopScanCommands,
} from '../../src/data/pointclouds/desktop_commands';
import { openNativeScanFile } from '../../src/data/pointclouds/lazy_native_file';
import { nativeSessionSource } from '../../src/data/pointclouds/native_session';

afterEach(() => {
  delete window.__QUOVIX_IPC__;
});

describe('desktop scan commands', () => {
  it('call scan_open, scan_next and scan_close with the arguments the table names', async () => {
    const calls: [string, unknown][] = [];
    window.__QUOVIX_IPC__ = {
      invoke: async (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        if (cmd === 'scan_open')
          return {
            session: 3,
            totalPointCount: 0,
            bboxMin: [0, 0, 0],
            bboxMax: [0, 0, 0],
            hasColor: false,
            hasClassification: false,
            hasIntensity: false,
          };
        if (cmd === 'scan_next') return new ArrayBuffer(0);
        return null;
      },
      listen: () => () => {},
    };
    const s = nativeSessionSource(desktopScanCommands, {
      path: '/a.las',
      format: 'las',
      label: 'a',
      stride: 2,
      originOffset: [1, 2, 3],
    });
    await s.open();
    expect(await s.next(200_000)).toBeNull();
    expect(calls).toEqual([
      ['scan_open', { path: '/a.las', format: 'las', stride: 2, originOffset: [1, 2, 3] }],
      ['scan_next', { session: 3, maxPoints: 200_000 }],
      ['scan_close', { session: 3 }],
    ]);
  });

  it('read a lazy file through ifc_file_size and read_ifc_chunk', async () => {
    const calls: [string, unknown][] = [];
    window.__QUOVIX_IPC__ = {
      invoke: async (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        return cmd === 'ifc_file_size' ? 8 : new Uint8Array([5, 6]).buffer;
      },
      listen: () => () => {},
    };
    const f = await openNativeScanFile(desktopFileCommands, '/a.ply');
    expect(Array.from(new Uint8Array(await f.slice(2, 4).arrayBuffer()))).toEqual([5, 6]);
    expect(calls).toEqual([
      ['ifc_file_size', { path: '/a.ply' }],
      ['read_ifc_chunk', { path: '/a.ply', offset: 2, len: 2 }],
    ]);
  });
});
