// The updater's run report (a form POST to /update/report, fields in docs/reports.md): checked here field by field,
// then logged by nginx as one line of the report log (the vornik_report format), with the machine's keyed id in
// place of its MAC. A report that is not one gets 400 and leaves nothing but its access log line: the report log,
// which the guard halts stages by, holds only what an updater can have sent.

import rollout from 'vornik-rollout.js';

const NUMBER = /^(0|[1-9][0-9]*)$/;

// Each field's form, bounds included. Every field comes exactly once.
const FIELDS = {
    mac: /^[0-9A-F]{2}(-[0-9A-F]{2}){5}$/,
    release: /^([A-Za-z0-9_-][A-Za-z0-9._-]{0,63})?$/,
    serial: /^([1-9][0-9]{0,18})?$/,
    outcome: /^(uptodate|installed|failed|cancelled|takenback|refused)$/,
    files: { digits: 9 },
    failed: { digits: 9 },
    patched: { digits: 9 },
    bytes: { digits: 15 },
    ms: { digits: 10 },
    updater: /^[0-9.]{1,32}$/,
};

// The fields of a well-formed report, or null. Parsed here rather than by querystring, which takes repeated and
// unknown names silently.
function parse(body) {
    const form = {};
    const pairs = body.split('&');
    for (let i = 0; i < pairs.length; i++) {
        const pair = pairs[i];
        const at = pair.indexOf('=');
        if (at < 0) {
            return null;
        }
        const name = pair.slice(0, at);
        let value;
        try {
            value = decodeURIComponent(pair.slice(at + 1).replace(/\+/g, ' '));
        } catch (e) {
            return null;
        }
        const rule = FIELDS[name];
        if (!Object.prototype.hasOwnProperty.call(FIELDS, name) || Object.prototype.hasOwnProperty.call(form, name)) {
            return null;
        }
        const valid = rule instanceof RegExp ? rule.test(value) : NUMBER.test(value) && value.length <= rule.digits;
        if (!valid) {
            return null;
        }
        form[name] = value;
    }
    if (Object.keys(form).length !== Object.keys(FIELDS).length) {
        return null;
    }
    // Counts of the run's rows, so neither part can exceed the whole.
    if (Number(form.failed) > Number(form.files) || Number(form.patched) > Number(form.files)) {
        return null;
    }
    return form;
}

function take(r) {
    if (r.method !== 'POST') {
        r.headersOut['Allow'] = 'POST';
        r.return(405);
        return;
    }
    const form = parse(r.requestText || '');
    if (!form) {
        r.return(400);
        return;
    }
    const machine = rollout.machineId(r, form.mac);
    if (machine === '') {
        // A site without its log key cannot count machines: the report would be a line nobody can use.
        r.return(503);
        return;
    }
    r.variables.report_machine = machine;
    ['release', 'serial', 'files', 'failed', 'patched', 'bytes', 'ms', 'updater'].forEach((name) => {
        r.variables['report_' + name] = form[name];
    });
    // Set last: the report log writes a line only when it is set (access_log ... if=$report_outcome).
    r.variables.report_outcome = form.outcome;
    r.return(204);
}

export default { take };
