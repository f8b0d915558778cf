// What the tools draw over the canvas: the rectangle of a marquee drag, the clip box's grips, the
// section pick's prompt, the deletion confirmation, the element labels', the measuring labels' and
// the markup's layers.

import { useEffect, useRef } from 'preact/hooks';
import { ClipGrips } from '../../viewer/section/ClipGrips';
import { SectionPickPrompt } from '../../viewer/section/SectionPickPrompt';
import { sectionStore } from '../../viewer/section/section_store';
import { DeleteDialog } from '../../viewer/selection/DeleteDialog';
import { MarqueeOverlay } from '../../viewer/selection/MarqueeOverlay';
import type { CanvasTools } from './canvas_tools';

export function CanvasOverlays({ tools }: { tools: CanvasTools }) {
  const box = useRef<HTMLDivElement>(null);
  const labels = useRef<HTMLDivElement>(null);
  const markup = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    const labelBox = labels.current;
    const markupBox = markup.current;
    if (!el || !labelBox || !markupBox) return;
    el.append(tools.measureRoot);
    labelBox.append(tools.labelRoot);
    markupBox.append(tools.markupRoot);
    return () => {
      tools.measureRoot.remove();
      tools.labelRoot.remove();
      tools.markupRoot.remove();
    };
  }, [tools]);
  return (
    <>
      <div class="canvas-label-layer" ref={labels} data-label-layer />
      <div class="canvas-measure-layer" ref={box} data-measure-layer />
      <div class="canvas-markup-layer" ref={markup} data-markup-layer />
      <MarqueeOverlay drag={tools.marqueeDrag} />
      <ClipGrips grips={tools.grips.value} active={tools.activeGrip.value} />
      <SectionPickPrompt store={sectionStore} />
      <DeleteDialog deps={tools.deleteDeps} />
    </>
  );
}
