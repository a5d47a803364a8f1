// The answer to the updater's query (a POST of the form field "mac" to /update/): the manifest of the current release,
// or, for a share of machines chosen by their "mac", the manifest of the staged release.
//
// deploy/publish.sh keeps the site's rollout state in SITE/rollout.json and replaces it with one rename per switch:
//
//   {"generation": 7, "offer": "offers/7", "current": "2.4.1", "staged": "2.5.0", "percent": 10, ...}
//
// The state is read once per query, and the answer is a file of that generation's folder, which is never changed
// once the state names it: a query that races a switch gets the whole old answer or the whole new one.

import fs from 'fs';
import crypto from 'crypto';
import qs from 'querystring';

// Shares are counted in hundredths of a percent, so that a stage may start at 0.01 %.
const BUCKETS = 10000;

// Where the machine falls among BUCKETS, for one staged release. The release's name is part of the hash, so that
// each release starts with a different share of the machines instead of the same ones every time. For one release
// the bucket never changes: a machine inside at some percentage stays inside at every higher one.
function bucket(release, mac) {
    const digest = crypto.createHash('sha256').update(release + '\n' + mac).digest('hex');
    return parseInt(digest.slice(0, 8), 16) % BUCKETS;
}

function macOf(r) {
    const form = qs.parse(r.requestText || '');
    const mac = Array.isArray(form.mac) ? form.mac[0] : form.mac;
    return typeof mac === 'string' ? mac : '';
}

// The updater's MAC text: six upper-case hexadecimal pairs joined by "-". Anything else is staged by its hash like
// any "mac", but is no machine to count.
const MAC_TEXT = /^[0-9A-F]{2}(-[0-9A-F]{2}){5}$/;

// What the access log keeps of a machine: HMAC-SHA-256 of the day and its MAC text under the site's key
// (SITE/.log-key, replaced daily by publish.sh --rotate-log-key), cut to 16 hexadecimal digits. The rollout report
// counts distinct machines a day with it; without the key, nobody can tell which machine it was, nor match one
// day's ids with another's. "" for a query without a MAC text, or a site without a key.
function machineId(r, mac) {
    if (!MAC_TEXT.test(mac)) {
        return '';
    }
    let key;
    try {
        key = fs.readFileSync(r.variables.document_root + '/.log-key', 'utf8').trim();
    } catch (e) {
        return '';
    }
    const day = r.variables.time_iso8601.slice(0, 10);
    return crypto.createHmac('sha256', key).update(day + '\n' + mac).digest('hex').slice(0, 16);
}

function readState(r) {
    try {
        return JSON.parse(fs.readFileSync(r.variables.document_root + '/rollout.json'));
    } catch (e) {
        // A site published before rollouts existed has only SITE/current until its next publish.
        if (e.code === 'ENOENT') {
            return null;
        }
        throw e;
    }
}

function offer(r) {
    const mac = macOf(r);
    const state = readState(r);
    let side = 'current';
    if (state && state.staged && mac !== '' && bucket(state.staged, mac) < Math.round(state.percent * 100)) {
        side = 'staged';
    }
    r.variables.rollout_machine = machineId(r, mac);
    r.variables.rollout_side = side;
    if (state) {
        r.variables.rollout_release = state[side];
        r.variables.rollout_offer = '/' + state.offer + '/' + side + '.xml';
    } else {
        r.variables.rollout_offer = '/current/manifest.xml';
    }
    r.internalRedirect('@offer');
}

// machineId: the run reports (vornik-report.js) log the same id as the queries of that day.
export default { offer, machineId };
