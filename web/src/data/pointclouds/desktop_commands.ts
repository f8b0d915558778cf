// The scan and file commands of the desktop program, as the sources take them.

import { invoke } from '../../platform/ipc';
import type { FileCommands } from './lazy_native_file';
import type { ScanCommands, ScanOpenInfo } from './native_session';

export const desktopScanCommands: ScanCommands = {
  open: async (a) => (await invoke('scan_open', a)) as ScanOpenInfo,
  next: (a) => invoke('scan_next', a),
  close: (a) => invoke('scan_close', a),
};

export const desktopFileCommands: FileCommands = {
  size: async (path) => Number(await invoke('ifc_file_size', { path })),
  read: (path, offset, len) => invoke('read_ifc_chunk', { path, offset, len }),
};
