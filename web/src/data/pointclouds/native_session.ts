// A scan decoded by the desktop program: a session opened with the file's path, pulled one SCN1
// chunk at a time, closed when the stream ends or is abandoned.

import { readScn1 } from './scn1';
import type { PointCloudSource, ReopenOptions, ScanFormat, ScanHeader, Vec3d } from './types';

export interface ScanOpenInfo {
  session: number;
  totalPointCount: number;
  bboxMin: Vec3d;
  bboxMax: Vec3d;
  hasColor: boolean;
  hasClassification: boolean;
  hasIntensity: boolean;
}

/** The three scan commands, as the desktop bridge answers them. */
export interface ScanCommands {
  open(args: {
    path: string;
    format: ScanFormat;
    stride: number;
    originOffset: Vec3d | null;
  }): Promise<ScanOpenInfo>;
  next(args: { session: number; maxPoints: number }): Promise<ArrayBuffer | Uint8Array>;
  close(args: { session: number }): Promise<unknown>;
}

export const NATIVE_FALLBACK_PREFIX = 'NATIVE_FALLBACK:';

/** The text of a declined or failed native open, less the decline's prefix and the blanks after it. */
export function withoutFallbackPrefix(message: string): string {
  return message.startsWith(NATIVE_FALLBACK_PREFIX)
    ? message.slice(NATIVE_FALLBACK_PREFIX.length).replace(/^\s+/, '')
    : message;
}

function headerOf(info: ScanOpenInfo, label: string): ScanHeader {
  return {
    totalPoints: info.totalPointCount,
    bbox: { min: info.bboxMin, max: info.bboxMax },
    hasColor: info.hasColor,
    hasClassification: info.hasClassification,
    hasIntensity: info.hasIntensity,
    label,
  };
}

export function nativeSessionSource(
  commands: ScanCommands,
  p: {
    path: string;
    format: ScanFormat;
    label: string;
    stride: number;
    originOffset: Vec3d | null;
  },
): PointCloudSource {
  let session: number | null = null;
  let ended = false;
  const closeSession = async () => {
    if (session === null) return;
    const id = session;
    session = null;
    await commands.close({ session: id }).catch(() => {});
  };
  const openWith = async (stride: number, originOffset: Vec3d | null) => {
    await closeSession();
    ended = false;
    const info = await commands.open({
      path: p.path,
      format: p.format,
      stride: Math.max(1, stride),
      originOffset,
    });
    session = info.session;
    return headerOf(info, p.label);
  };
  return {
    open: () => openWith(p.stride, p.originOffset),
    reopen: (o: ReopenOptions) => openWith(o.stride, o.originOffset),
    next: async (maxPoints: number) => {
      if (session === null || ended) return null;
      const chunk = readScn1(
        await commands.next({ session, maxPoints: Math.max(1, Math.floor(maxPoints)) }),
      );
      if (!chunk) {
        ended = true;
        await closeSession();
      }
      return chunk;
    },
    close: closeSession,
  };
}
