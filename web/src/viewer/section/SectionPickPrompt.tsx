// The hint over the canvas while the section plane is being picked.

import { t } from '../../translations';
import { sectionPickPrompt } from './section_pick';
import type { SectionStore } from './section_store';

export function SectionPickPrompt(props: { store: SectionStore }) {
  const key = sectionPickPrompt(props.store.state.value);
  if (key === null) return null;
  return (
    <div class="section-pick-prompt" role="status" data-section-prompt>
      {t(key)}
    </div>
  );
}
