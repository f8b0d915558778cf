// The formats the viewer opens, each with its opener. A name's format is its extension; anything
// else opens as IFC.

import { isScanName } from '../drop';
import { gltfOpener } from './gltf';
import { ifcOpener } from './ifc';
import { ifcxOpener } from './ifcx';
import { ifczipOpener } from './ifczip';
import type { Opener } from './opener';
import { scanOpener } from './scan';

export type OpenFormat = 'ifc' | 'ifczip' | 'ifcx' | 'gltf' | 'scan';

const IFCX_NAME = /\.ifcx$/i;
const GLTF_NAME = /\.(glb|gltf)$/i;
const IFCZIP_NAME = /\.ifczip$/i;

/** The format of a path or file name. */
export function openFormat(name: string): OpenFormat {
  if (isScanName(name)) return 'scan';
  if (GLTF_NAME.test(name)) return 'gltf';
  if (IFCZIP_NAME.test(name)) return 'ifczip';
  if (IFCX_NAME.test(name)) return 'ifcx';
  return 'ifc';
}

export const OPENERS: Readonly<Record<OpenFormat, Opener>> = {
  ifc: ifcOpener,
  ifczip: ifczipOpener,
  ifcx: ifcxOpener,
  gltf: gltfOpener,
  scan: scanOpener,
};
