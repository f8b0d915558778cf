// Point-cloud scans: the format comes from the extension (".asc" reads as XYZ); the root streams
// the points into the renderer's point layer.

import type { ScanFormat } from '../../../data/pointclouds/types';
import type { Opener } from './opener';

/** The scan format of a file name, or null when it names none. */
export function scanFormatOf(name: string): ScanFormat | null {
  const ext = /\.([a-z0-9]+)$/i.exec(name)?.[1]?.toLowerCase();
  switch (ext) {
    case 'las':
    case 'laz':
    case 'e57':
    case 'pts':
    case 'xyz':
    case 'ply':
    case 'pcd':
      return ext;
    case 'asc':
      return 'xyz';
    default:
      return null;
  }
}

export const scanOpener: Opener = {
  openPath: async (root, path, name, add) => {
    const format = scanFormatOf(name);
    return format ? root.openScan({ format, label: name, path }, add) : root.notAvailable(name);
  },
  openFile: async (root, file, add) => {
    const format = scanFormatOf(file.name);
    return format
      ? root.openScan({ format, label: file.name, file }, add)
      : root.notAvailable(file.name);
  },
};
