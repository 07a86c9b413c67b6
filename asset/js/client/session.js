// Who is logged in, as the page shows it, and logging in and out.

// The user name the button shows, null when nobody is logged in.
var shownUser = null;
// What waits for the next successful login (an upload stopped by an expired one).
var afterLogin = [];

function afterNextLogin(action) {
    afterLogin.push(action);
}

function showUser(name) {
    shownUser = name;
    var $button = $('#userBtn').empty().toggleClass('logged-in', name !== null);
    $button.append($('<span class="glyphicon glyphicon-user" aria-hidden="true"></span>'));
    $button.append(document.createTextNode(name === null ? t('login') : name));
    $button.attr('title', name === null ? '' : name);
}

function tokenInvalideTooltip() {
    messageBox(t('loginExpired'), 3000, t('gotIt'));
}

// The server has already cleared the session cookies: what follows is the guest's.
function loginStatusHandler() {
    showUser(null);
    tokenInvalideTooltip();
}

function login() {
    var user = $('#userInput').val();
    var pwd = $('#pwdInput').val();
    if (user === '' || pwd === '') {
        messageBox(t('emptyLogin'), 1200);
        return;
    }
    var $button = $('#btnLogin').prop('disabled', true);
    request('POST', 'session', {user: user, pwd: pwd}).done(function () {
        showUser(user);
        $('#pwdInput').val('');
        $('#loginModal').modal('hide');
        list();
        var waiting = afterLogin;
        afterLogin = [];
        for (var i = 0; i < waiting.length; i++) {
            waiting[i]();
        }
    }).fail(function (xhr) {
        if (xhr.status === 401) {
            showUser(null);
            return;
        }
        messageBox(t('wrongLogin'), 2000);
    }).always(function () {
        $button.prop('disabled', false);
    });
}

function logout() {
    request('DELETE', 'session').done(function () {
        try {
            window.localStorage.clear();
        } catch (e) {
            // storage switched off: nothing to clear
        }
        showUser(null);
        list();
    }).fail(function () {
        messageBox(t('logoutFailed'), 2000);
    });
}

function onUserButton() {
    if (shownUser === null) {
        $('#loginModal').modal('show');
    } else {
        confirmBox(t('logoutQuestion'), logout);
    }
}

function bindSession() {
    var user = getCookie('user');
    if (user) {
        showUser(user);
    }
    $('#userBtn').on('click', onUserButton);
    $('#loginModal').on('shown.bs.modal', function () {
        $('#userInput').focus();
    });
    // Enter in either field logs in; the form itself never goes anywhere.
    $('#loginForm').on('submit', function (e) {
        e.preventDefault();
        login();
    });
    $('#pwdInput, #userInput').on('keydown', function (e) {
        if (e.which === 13) {
            e.preventDefault();
            login();
        }
    });
    $('#btnLogin').on('click', login);
}
