// Replaced by each test: the output commands this overlay page calls once it has painted its frozen display.
window.SNIP_PLAN = { steps: [] };
