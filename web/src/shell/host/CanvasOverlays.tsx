// What the tools draw over the canvas: the rectangle of a marquee drag, the clip box's grips, the
// section pick's prompt, the deletion confirmation, and the layers of the model's annotations, the
// element labels, the measuring labels and the markup.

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
  const annotations = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    const labelBox = labels.current;
    const markupBox = markup.current;
    const annotationBox = annotations.current;
    if (!el || !labelBox || !markupBox || !annotationBox) return;
    annotationBox.append(tools.annotationRoot);
    el.append(tools.measureRoot);
    labelBox.append(tools.labelRoot);
    markupBox.append(tools.markupRoot);
    return () => {
      tools.measureRoot.remove();
      tools.labelRoot.remove();
      tools.markupRoot.remove();
      tools.annotationRoot.remove();
    };
  }, [tools]);
  return (
    <>
      <div class="canvas-annotation-layer" ref={annotations} data-annotation-layer />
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
