// BCF archives: read, write and the limits and names they share.

export * from './types';
export { readBcfArchive, type ReadOptions } from './reader';
export { writeBcfArchive, bcfArchiveFiles, type WriteOptions } from './writer';
export { cleanName, fnv1aHex, NameSet } from './folder_names';
export * from './limits';
export { decodeDataUrl, imageDataUrl, imageKind, isShowableImage, toBase64 } from './data_url';
export { escapeXml, XmlWriter } from './xml_writer';
