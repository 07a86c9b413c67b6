/*
 * The folder shown: its entries as the server listed them, loaded when the fragment
 * changes or after a change, and the breadcrumbs above them.
 */

// The last listing received: its folder, entries and the caller's mask there.
var listing = {folder: null, entries: [], mask: ''};
// Counts listings, so that an answer overtaken by a later request is dropped.
var listSequence = 0;

var LOADING_PICTURE = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="160" height="160">' +
    '<g fill="none" stroke-width="7" stroke-linecap="round">' +
    '<circle cx="50" cy="50" r="30" stroke="#E2E6E9"/>' +
    '<path d="M50 20 A30 30 0 0 1 80 50" stroke="#337AB7">' +
    '<animateTransform attributeName="transform" type="rotate" from="0 50 50" to="360 50 50"' +
    ' dur="0.9s" repeatCount="indefinite"/></path></g></svg>');

function loadingRow() {
    var $cell = $('<td colspan="4"></td>');
    $('<img alt="">').attr('src', LOADING_PICTURE).appendTo($cell);
    return $('<tr class="loading"></tr>').append($cell);
}

// A folder the server would not list, said in the table rather than shown as empty.
function unlistedRow(xhr) {
    var text = xhr.status === 400 ? t('folderMissing')
             : xhr.status === 503 ? t('serverBusy')
             : t('folderUnreadable', xhr.status || t('connectionLost'));
    return $('<tr class="unlisted"></tr>').append($('<td colspan="4"></td>').text(text));
}

// Lists the folder of the fragment. After a change (`options.keep`) in the folder shown,
// the search, the sort and the scroll stay, and the entry named `options.show` is brought
// into view; otherwise the view starts afresh.
function list(options) {
    loadListing(options || {}, false);
}

function loadListing(options, after401) {
    var folder = currentFolder();
    var sequence = ++listSequence;
    var staying = options.keep === true && folder === listing.folder;
    if (!staying) {
        clearSearch();
        showTableMessage(loadingRow());
    }
    fetchListing(folder).done(function (data) {
        if (sequence !== listSequence) {
            return;
        }
        listing = {
            folder: folder,
            entries: data && $.isArray(data.files) ? data.files : [],
            mask: data ? data.currentMask : ''
        };
        $('#uploadBtn, #createdirBtn, #createTextBtn').toggle(hasLetter(listing.mask, 'W'));
        $('#searchCtrl').toggle(hasLetter(listing.mask, 'R'));
        if (staying) {
            keepListedSelection();
        } else {
            clearSelection();
        }
        showListing({keepScroll: staying, show: options.show});
    }).fail(function (xhr) {
        if (sequence !== listSequence) {
            return;
        }
        listing = {folder: folder, entries: [], mask: ''};
        clearSelection();
        renderBreadcrumbs(folder, '');
        // Once only: the server cleared the cookies, so the next answer is the guest's.
        if (xhr.status === 401 && !after401) {
            loginStatusHandler();
            loadListing(options, true);
            return;
        }
        showTableMessage(unlistedRow(xhr));
    });
}

// The listing's text as it arrives: each run of whole entries is parsed as soon as it is in,
// so no one long parse holds up the page. An entry starts with its name, and `{"name":`
// cannot stand inside a JSON string (a quote there is escaped), so it marks where one begins.
function listingReader() {
    var FILES = '"files":[';
    var ENTRY = '{"name":';
    var head = null;    // the text before the entries, once they have begun
    var rest = '';      // the text not yet parsed
    var entries = [];
    return {
        add: function (piece) {
            rest += piece;
            if (head === null) {
                var at = rest.indexOf(FILES);
                if (at < 0) {
                    return;
                }
                head = rest.substring(0, at + FILES.length);
                rest = rest.substring(at + FILES.length);
            }
            var last = rest.lastIndexOf(ENTRY);
            if (last <= 0) {
                return;
            }
            var whole = rest.substring(0, last).replace(/,\s*$/, '');
            var parsed = JSON.parse('[' + whole + ']');
            for (var i = 0; i < parsed.length; i++) {
                entries.push(parsed[i]);
            }
            rest = rest.substring(last);
        },
        // The listing, with the entries parsed on the way in front of the last ones.
        finish: function () {
            var data = JSON.parse((head || '') + rest);
            if (data && $.isArray(data.files)) {
                data.files = entries.concat(data.files);
            }
            return data;
        }
    };
}

// The listing of `folder`: streamed where the browser can read a response as it comes, else
// whole. Fails with {status}, 0 when no answer came.
function fetchListing(folder) {
    var answer = $.Deferred();
    var url = 'files?filepath=' + folder;
    if (!window.fetch || !window.TextDecoder || !window.ReadableStream) {
        request('GET', url, null, 'json').done(function (data) {
            answer.resolve(data);
        }).fail(function (xhr) {
            answer.reject({status: xhr.status});
        });
        return answer.promise();
    }
    fetch(url, {cache: 'no-store', credentials: 'same-origin', headers: {'cache-control': 'no-cache'}})
        .then(function (response) {
            if (!response.ok || !response.body) {
                answer.reject({status: response.status});
                return null;
            }
            var stream = response.body.getReader();
            var decoder = new TextDecoder();
            var reader = listingReader();
            var pump = function () {
                return stream.read().then(function (piece) {
                    if (piece.done) {
                        reader.add(decoder.decode());
                        answer.resolve(reader.finish());
                        return null;
                    }
                    reader.add(decoder.decode(piece.value, {stream: true}));
                    return pump();
                });
            };
            return pump();
        })['catch'](function () {
            if (answer.state() === 'pending') {
                answer.reject({status: 0});
            }
        });
    return answer.promise();
}

function breadcrumbItem(label, href) {
    var $item = $('<li></li>');
    if (href === null) {
        return $item.addClass('active').text(label);
    }
    return $item.append($('<a></a>').attr('href', href).text(label));
}

// The window is named after the folder shown, then the site.
function nameWindow(parts) {
    var title = document.body.getAttribute('data-title') || '';
    document.title = parts.length ? decodePart(parts[parts.length - 1]) + ' - ' + title : title;
}

// The way to the folder; while a search is on, its last crumb names the search.
function renderBreadcrumbs(folder, searchText) {
    var parts = folderParts(folder);
    nameWindow(parts);
    var $crumbs = $('#breadcrumb').empty();
    var searching = searchText !== '';
    $crumbs.append(breadcrumbItem(t('root'), parts.length || searching ? '#' : null));
    for (var i = 0; i < parts.length; i++) {
        var last = i === parts.length - 1 && !searching;
        $crumbs.append(breadcrumbItem(decodePart(parts[i]),
                                      last ? null : '#' + parts.slice(0, i + 1).join('/')));
    }
    if (searching) {
        $crumbs.append(breadcrumbItem(t('searchResults', searchText), null));
    }
}
