/*
 * The client's words. Each language has its table (asset/js/lang/); the page's own language
 * (the server renders it) picks one, and a word missing there falls back to Chinese.
 */
var NIMB_TEXTS = {};

function pageLanguage() {
    var lang = document.documentElement.getAttribute('lang') || '';
    return /^zh/i.test(lang) || !NIMB_TEXTS.en ? 'zh' : 'en';
}

// t('key', a, b) is the word for `key` with {1}, {2} replaced by a, b.
function t(key) {
    var table = NIMB_TEXTS[pageLanguage()] || {};
    var word = table.hasOwnProperty(key) ? table[key] : NIMB_TEXTS.zh[key];
    if (word === undefined) {
        return key;
    }
    var values = arguments;
    return word.replace(/\{(\d)\}/g, function (whole, at) {
        return at < values.length ? String(values[at]) : whole;
    });
}
