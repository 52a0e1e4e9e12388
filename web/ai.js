// The AI panel's region. The chat (questions, answers, pinned modules) and
// the extension mode fill it; until then these are the points where the
// frame and the code viewer tell the panel what changed.

function loadModels() { /* the model list of the chat */ }

// The pin button follows the open module.
function updatePin() { $('select').disabled = !current; }

// The extension target follows the open module.
function refreshExtTarget() { /* the extension mode's method list */ }

// The procedure around the current line, for the extension mode's method list.
function cursorMoved(procedure) { /* the extension mode's method list */ }

// Called once /api/features has arrived.
function featuresArrived() { /* the extension mode and its hints */ }
