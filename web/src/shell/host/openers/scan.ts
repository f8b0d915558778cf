// Point-cloud scans: named so a drop of one says it cannot open yet, instead of failing as IFC.

import type { Opener } from './opener';

export const scanOpener: Opener = {
  openPath: async (root, _path, name) => root.notAvailable(name),
  openFile: async (root, file) => root.notAvailable(file.name),
};
