// IFCZIP: a ZIP archive holding the one IFC file.

import { zipSync } from 'fflate';

/** The archive of `bytes` stored as `fileName`, deflated at level 6. */
export function ifcZip(fileName: string, bytes: Uint8Array): Uint8Array {
  return zipSync({ [fileName]: [bytes, { level: 6 }] }, { level: 6 });
}
