// The viewer canvas: the renderer's drawing surface, sized to its parent, with the drop target
// that opens dropped models as new (left half) or adds them (right half).

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { hasBridge, invoke, listen } from '../../platform/ipc';
import { t } from '../../translations';
import type { AppRoot, OpenItem } from './app_root';
import type { CanvasHost } from './canvas_host';
import { dropMode, dropSide, isAcceptedName, unsupportedDrops, type DropSide } from './drop';
import { WebGpuErrorCard } from './Overlays';
import { OrientationCube } from '../../viewer/camera/OrientationCube';

/** The desktop shell's drag events over the window: the dragged files' paths and the pointer. */
export const SHELL_DROP_EVENT = 'shell://drag-drop';

interface ShellDrop {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  x: number;
  y: number;
}

/** Lifts the program's graphics crash guard and restarts into the native viewer; the program
 * adds the file the launch named. Settles only when the restart was refused. */
async function retryNative(): Promise<void> {
  await invoke('native_viewer_retry', { paths: [] });
}

function parseShellDrop(value: unknown): ShellDrop | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const type = v.type;
  if (type !== 'enter' && type !== 'over' && type !== 'drop' && type !== 'leave') return null;
  const paths = Array.isArray(v.paths)
    ? v.paths.filter((p): p is string => typeof p === 'string')
    : [];
  return { type, paths, x: Number(v.x) || 0, y: Number(v.y) || 0 };
}

export interface IfcCanvasProps {
  host: CanvasHost;
  root: AppRoot;
  /** The tools' overlays, in the canvas's own box so their pixels are the canvas's. */
  children?: ComponentChildren;
}

export function IfcCanvas({ host, root, children }: IfcCanvasProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const [dragSide, setDragSide] = useState<DropSide | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    void host.start(canvas);
    const parent = canvas.parentElement;
    let observer: ResizeObserver | null = null;
    if (parent && typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(() => host.resizeToParent());
      observer.observe(parent);
    }
    return () => {
      observer?.disconnect();
      host.destroy();
    };
  }, [host]);

  // Dropped paths in the desktop: the target shows for a drag that holds a file the viewer
  // opens; the drop itself names every file it does not open.
  useEffect(() => {
    if (!hasBridge()) return;
    let accepted = false;
    return listen(SHELL_DROP_EVENT, (payload) => {
      const drop = parseShellDrop(payload);
      const box = boxRef.current?.getBoundingClientRect();
      if (!drop || !box) return;
      if (drop.type === 'enter') accepted = drop.paths.some(isAcceptedName);
      if (drop.type === 'drop' && !accepted) {
        void root.open([], false, unsupportedDrops(drop.paths));
        return;
      }
      if (!accepted) return;
      if (drop.type === 'leave') {
        setDragSide(null);
        return;
      }
      const side = dropSide(drop.x, box);
      if (drop.type !== 'drop') {
        setDragSide(side);
        return;
      }
      setDragSide(null);
      accepted = false;
      const items: OpenItem[] = drop.paths
        .filter(isAcceptedName)
        .map((path) => ({ kind: 'path', path }));
      void root.open(
        items,
        dropMode(side, root.registry.models.peek().length) === 'add',
        unsupportedDrops(drop.paths),
      );
    });
  }, [root]);

  const onDragOver = (e: DragEvent): void => {
    if (!e.dataTransfer || hasBridge()) return;
    e.preventDefault();
    const box = boxRef.current?.getBoundingClientRect();
    if (box) setDragSide(dropSide(e.clientX, box));
  };
  const onDrop = (e: DragEvent): void => {
    if (hasBridge()) return;
    e.preventDefault();
    const box = boxRef.current?.getBoundingClientRect();
    setDragSide(null);
    const dropped = [...(e.dataTransfer?.files ?? [])];
    const files = dropped.filter((f) => isAcceptedName(f.name));
    const refused = unsupportedDrops(dropped.map((f) => f.name));
    if (!box || (files.length === 0 && refused.length === 0)) return;
    const side = dropSide(e.clientX, box);
    void root.open(
      files.map((file) => ({ kind: 'file', file })),
      dropMode(side, root.registry.models.peek().length) === 'add',
      refused,
    );
  };

  const error = host.startError.value;
  const canAdd = root.registry.models.value.length > 0;
  return (
    <div
      class="ifc-canvas"
      ref={boxRef}
      data-gpu-ready={host.gpuReady.value ? 'true' : 'false'}
      onDragOver={onDragOver}
      onDragLeave={() => setDragSide(null)}
      onDrop={onDrop}
    >
      <canvas class="ifc-canvas-surface" ref={canvasRef} />
      {host.gpuReady.value && children}
      {host.gpuReady.value && (
        <OrientationCube rotation={host.cameraRotation} onView={(v) => host.presetView(v)} />
      )}
      {error !== null && (
        <WebGpuErrorCard message={error} retryNative={hasBridge() ? retryNative : undefined} />
      )}
      {dragSide !== null && (
        <div class="drop-target" data-drop-side={dragSide}>
          <div class={`drop-half${dragSide === 'left' ? ' active' : ''}`}>
            {t('loader.dropNew')}
          </div>
          <div class={`drop-half${dragSide === 'right' && canAdd ? ' active' : ''}`}>
            {canAdd ? t('loader.dropAdd') : t('loader.dropNew')}
          </div>
        </div>
      )}
    </div>
  );
}
