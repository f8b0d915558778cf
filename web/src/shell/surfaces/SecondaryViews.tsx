// The stand-alone secondary pages, gathered for the role view: the update prompt, tool windows
// and popups.

export { Popup } from './PopupView';
export { ToolWindow } from './ToolWindow';
export { UpdatePrompt } from './UpdatePrompt';
